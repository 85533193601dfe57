/* A small stdio in the manner of other C libraries: stream records that hold
 * read and write callbacks, a formatter over va_list that writes through an
 * output callback, a table of handlers in data, and a constructor that opens
 * a stream. The functions reached only through their addresses are named
 * ptr_*. On the guest the start-up code (start_indirect.S) runs init_table
 * and calls main through a register; the host build runs the table itself. */
#include <stdarg.h>

#include "kiln_guest.h"
#include "kiln_kernel.h"

typedef struct Stream {
  int (*read)(void *cookie, char *buf, int n);
  int (*write)(void *cookie, const char *buf, int n);
  void *cookie;
  int len;
  char buf[24];
} Stream;

typedef void (*emit_fn)(void *arg, char c);

struct Reader {
  const char *text;
  int at;
};

static int ptr_console_write(void *cookie, const char *buf, int n) { return tp_write(buf, n); }

static int ptr_text_read(void *cookie, char *buf, int n) {
  struct Reader *r = (struct Reader *)cookie;
  int i = 0;
  while (i < n && r->text[r->at]) buf[i++] = r->text[r->at++];
  return i;
}

/* Counts what is written to it instead of showing it. */
static u32 sink_bytes, sink_sum;
static int ptr_sink_write(void *cookie, const char *buf, int n) {
  for (int i = 0; i < n; ++i) sink_sum = sink_sum * 31u + (u8)buf[i];
  sink_bytes += (u32)n;
  return n;
}

Stream out_stream = {0, ptr_console_write, 0, 0, {0}};
Stream in_stream;
Stream sink_stream;

__attribute__((noipa)) void stream_flush(Stream *s) {
  if (s->len) s->write(s->cookie, s->buf, s->len);
  s->len = 0;
}

__attribute__((noipa)) void stream_put(Stream *s, char c) {
  if (s->len == (int)sizeof s->buf) stream_flush(s);
  s->buf[s->len++] = c;
}

static void ptr_stream_emit(void *arg, char c) { stream_put((Stream *)arg, c); }

struct Buffer {
  char *p;
  int n;
};
static void ptr_buffer_emit(void *arg, char c) {
  struct Buffer *b = (struct Buffer *)arg;
  b->p[b->n++] = c;
}

static int emit_unsigned(emit_fn emit, void *arg, unsigned v, unsigned base) {
  char t[12];
  int k = 0, n = 0;
  do {
    t[k++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  while (k) {
    emit(arg, t[--k]);
    ++n;
  }
  return n;
}

__attribute__((noipa)) int vformat(emit_fn emit, void *arg, const char *f, va_list ap) {
  int n = 0;
  for (; *f; ++f) {
    if (*f != '%') {
      emit(arg, *f);
      ++n;
      continue;
    }
    switch (*++f) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        while (*s) {
          emit(arg, *s++);
          ++n;
        }
        break;
      }
      case 'u': n += emit_unsigned(emit, arg, va_arg(ap, unsigned), 10); break;
      case 'x': n += emit_unsigned(emit, arg, va_arg(ap, unsigned), 16); break;
      case 'o': n += emit_unsigned(emit, arg, va_arg(ap, unsigned), 8); break;
      case 'b': n += emit_unsigned(emit, arg, va_arg(ap, unsigned), 2); break;
      case 'c': emit(arg, (char)va_arg(ap, int)); ++n; break;
      case 'd': {
        int v = va_arg(ap, int);
        if (v < 0) {
          emit(arg, '-');
          ++n;
          v = -v;
        }
        n += emit_unsigned(emit, arg, (unsigned)v, 10);
        break;
      }
      default: emit(arg, *f); ++n; break;
    }
  }
  return n;
}

__attribute__((noipa)) int stream_printf(Stream *s, const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  const int n = vformat(ptr_stream_emit, s, f, ap);
  va_end(ap);
  return n;
}

__attribute__((noipa)) int buffer_printf(char *p, const char *f, ...) {
  struct Buffer b = {p, 0};
  va_list ap;
  va_start(ap, f);
  const int n = vformat(ptr_buffer_emit, &b, f, ap);
  va_end(ap);
  p[b.n] = 0;
  return n;
}

__attribute__((noipa)) void open_reader(Stream *s, struct Reader *r) {
  s->read = ptr_text_read;
  s->write = 0;
  s->cookie = r;
  s->len = 0;
}

/* The constructor: opens the sink stream. */
static void ptr_open_sink(void) {
  sink_stream.read = 0;
  sink_stream.write = ptr_sink_write;
  sink_stream.len = 0;
}

static int ptr_op_add(int a, int b) { return a + b; }
static int ptr_op_sub(int a, int b) { return a - b; }
static int ptr_op_mul(int a, int b) { return a * b; }
int (*ops[])(int, int) = {ptr_op_add, ptr_op_sub, ptr_op_mul};
void (*init_table[])(void) = {ptr_open_sink, 0};

static volatile u32 thread_runs, handler_runs;
static void ptr_thread_main(void *arg) { thread_runs += 1; }
static int ptr_vblank_handler(int cause, void *arg) {
  handler_runs += (u32)cause;
  return 0;
}
extern volatile int kernel_present;

/* Hands a thread entry and an interrupt handler to the kernel when there
 * is one; otherwise runs them as the kernel would. */
__attribute__((noipa)) void kernel_handoff(void) {
  struct ThreadParam p = {0};
  p.entry = ptr_thread_main;
  p.initPriority = 10;
  int (*handler)(int, void *) = ptr_vblank_handler;
#ifdef __mips__
  if (kernel_present) {
    CreateThread(&p);
    AddIntcHandler(INTC_VBLANK_S, handler, 0, 0);
    return;
  }
#endif
  p.entry(0);
  handler(INTC_VBLANK_S, 0);
}

int main(void) {
#ifndef __mips__
  for (int i = 0; init_table[i]; ++i) init_table[i]();
#endif
  struct Reader r = {"abcdef", 0};
  char line[16];
  char buf[64];
  open_reader(&in_stream, &r);
  const int n = in_stream.read(in_stream.cookie, line, 4);
  line[n] = 0;
  stream_printf(&out_stream, "read %s (%u)\n", line, n);
  for (int i = 0; i < 3; ++i) stream_printf(&out_stream, "op%u %d %x\n", i, ops[i](7, 12), ops[i](300, 5));
  buffer_printf(buf, "[%s|%o|%b|%c]", "buf", 64u, 5u, 'z');
  stream_printf(&out_stream, "%s\n", buf);
  for (int i = 0; i < 40; ++i) stream_printf(&sink_stream, "%u,", i * 37u);
  stream_flush(&sink_stream);
  stream_printf(&out_stream, "sink %u %x\n", sink_bytes, sink_sum);
  kernel_handoff();
  stream_printf(&out_stream, "kernel %u %u\n", thread_runs, handler_runs);
  stream_flush(&out_stream);
  return 0;
}
