/* The check guest's own graphics-library call: the pages one buffer takes,
 * in plain C, which the library self-check compares with the handler. The
 * display-mode mirror in the scratchpad decides between one and two
 * buffers a frame. */
int gsBufferPages(int psm, int unused, int width, int height) {
  const volatile unsigned long long *mirror = (const volatile unsigned long long *)0x70000100;
  const int w = ((short)width + 63) / 64;
  const int h16 = (short)height;
  const int h = (psm & 2) ? (h16 + 63) / 64 : (h16 + 31) / 32;
  int pages = w * h;
  (void)unused;
  if ((*mirror & 0xFFFF0000FFFFull) != 1) pages *= 2;
  return (short)pages;
}
