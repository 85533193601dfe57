/* Calls the "kmath" library of another module and a library nobody
   provides; the start function answers the sum of the results plus the
   argument length and the first argument byte. */
int kmath_mix(int a, int b);
int kmath_sum(const int *p, int n);
int nosuch_call(int x);

static const int numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
int consumer_results[3];

int _start(int argc, char **argv) {
    const char *arguments = (const char *)argv;
    consumer_results[0] = kmath_mix(7, 5);
    consumer_results[1] = kmath_sum(numbers, 10);
    consumer_results[2] = nosuch_call(3);
    int result = consumer_results[0] + consumer_results[1] + consumer_results[2] + argc;
    if (argc > 0) result += arguments[0];
    return result;
}
