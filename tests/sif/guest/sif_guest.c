/* SIF calls from a guest program, run as generated code on the real kernel
 * with the runtime's SIF handlers. kt_scenario picks one scenario:
 *   1 an EE-side server and an end function on the calling thread;
 *   2 the memory-card service through RPC;
 *   3 a VAG voice read through the file calls, then started by a sound RPC;
 *   4 end functions that are no function: the semaphore, and the alias
 *     0x10000 above a function; an unanswered call;
 *   5 IOP-to-EE command packets, from the IOP thread and from the game thread.
 * Each prints key=value lines (hexadecimal) that the test compares. */
#include "kernel_test_guest.h"
#include "kiln_fio.h"
#include "kiln_kernel.h"
#include "kiln_print.h"
#include "kiln_sif.h"
#include "sif_test_guest.h"

#define OWN_SID 0x0E000001u
#define OTHER_SID 0x0E000002u
#define UNSERVED_SID 0x0E0000F0u
#define MCSERV_SID 0x80000400u
#define LIBSD_SID 0x80000701u
#define COMMAND_ID 0x80000012u

static void line(const char *key, u32 value) {
  tp_put(key);
  tp_put("=");
  tp_put_hex(value);
  tp_put("\n");
}

static void zero(void *p, int n) {
  u8 *b = p;
  for (int i = 0; i < n; ++i) b[i] = 0;
}

static void copy(void *to, const void *from, int n) {
  u8 *t = to;
  const u8 *f = from;
  for (int i = 0; i < n; ++i) t[i] = f[i];
}

static int make_sema(int initial, int max) {
  struct SemaParam p;
  zero(&p, sizeof p);
  p.initCount = initial;
  p.maxCount = max;
  return CreateSema(&p);
}

/* --- 1: an EE-side server and an end function ------------------------------- */

static sceSifServeData serve_a, serve_b;
static sceSifQueueData queue;
static u32 buffer_a[16] __attribute__((aligned(64)));
static u32 buffer_b[4] __attribute__((aligned(64)));
static u32 reply[4];
static sceSifClientData client;
static volatile int busy_in_server = -1, busy_in_end = -1, end_param;

static void *serve_a_function(int rpc, void *data, int size) {
  const u32 *in = data;
  busy_in_server = sceSifCheckStatRpc(&client);
  reply[0] = in[0] + (u32)rpc;
  reply[1] = (u32)size;
  reply[2] = in[1] * 2;
  reply[3] = serve_a.rpcNumber;
  return reply;
}

static void end_function(void *param) {
  end_param = (int)(u32)param;
  busy_in_end = sceSifCheckStatRpc(&client);
}

static void scenario_server(void) {
  sceSifInitRpc(0);
  sceSifSetRpcQueue(&queue, GetThreadId());
  sceSifRegisterRpc(&serve_a, OWN_SID, serve_a_function, buffer_a, 0, 0, &queue);
  sceSifRegisterRpc(&serve_b, OTHER_SID, serve_a_function, buffer_b, 0, 0, &queue);
  /* Registered again: it keeps its place and the server after it. */
  sceSifRegisterRpc(&serve_a, OWN_SID, serve_a_function, buffer_a, 0, 0, &queue);
  line("queue-first-is-a", queue.link == &serve_a);
  line("a-next-is-b", serve_a.next == &serve_b);
  line("b-next", (u32)serve_b.next);

  line("bind", (u32)sceSifBindRpc(&client, OWN_SID, 0));
  line("bound-to-a", client.serve == &serve_a);
  line("client-buff-is-a", client.buff == buffer_a);
  u32 send[2] = {100, 21};
  u32 recv[4] = {0, 0, 0, 0};
  line("call", (u32)sceSifCallRpc(&client, 7, 0, send, 8, recv, 16, end_function, (void *)0x77));
  line("recv0", recv[0]);
  line("recv1", recv[1]);
  line("recv2", recv[2]);
  line("recv3", recv[3]);
  line("busy-in-server", (u32)busy_in_server);
  line("busy-in-end", (u32)busy_in_end);
  line("end-param", (u32)end_param);
  line("busy-after", (u32)sceSifCheckStatRpc(&client));
  line("server-buffer0", buffer_a[0]);
  line("server-size", (u32)serve_a.size);
  line("server-client-is-ours", serve_a.client == &client);
  line("removed-b", sceSifRemoveRpc(&serve_b, &queue) == &serve_b);
  line("a-next-after-remove", (u32)serve_a.next);
}

/* --- 2: the memory-card service ----------------------------------------------- */

static sceSifClientData card;
static u8 large[1044] __attribute__((aligned(64)));
static u32 small[12] __attribute__((aligned(64)));
static u32 result[4] __attribute__((aligned(64)));
static char text_out[16] __attribute__((aligned(64))) = "hello card\n";
static char text_in[16] __attribute__((aligned(64)));

static u32 card_call(u32 rpc, void *block, int size) {
  result[0] = 0xDEADu;
  sceSifCallRpc(&card, rpc, 0, block, size, result, 4, 0, 0);
  return result[0];
}

static u32 card_open(const char *path, u32 flags) {
  zero(large, sizeof large);
  u32 *w = (u32 *)large;
  w[0] = 0; /* port */
  w[1] = 0; /* slot */
  w[2] = flags;
  int n = tp_length(path);
  copy(large + 20, path, n + 1);
  return card_call(2, large, sizeof large);
}

static u32 card_transfer(u32 rpc, u32 fd, void *buffer, int size) {
  zero(small, sizeof small);
  small[0] = fd;
  small[3] = (u32)size;
  small[6] = (u32)buffer;
  return card_call(rpc, small, sizeof small);
}

static void scenario_card(void) {
  sceSifInitRpc(0);
  /* The service answers once its module is loaded. */
  line("module-ok", sceSifLoadModule("rom0:MCSERV", 0, 0) > 0);
  line("bind", (u32)sceSifBindRpc(&card, MCSERV_SID, 0));
  zero(small, sizeof small);
  sceSifCallRpc(&card, 254, 0, small, sizeof small, result, 12, 0, 0);
  line("init0", result[0]);
  line("init1", result[1]);
  line("init2", result[2]);
  u32 fd = card_open("/sifsave.bin", 0x202);
  line("open-write-ok", (int)fd >= 0);
  line("write", card_transfer(6, fd, text_out, 11));
  line("close", card_transfer(3, fd, 0, 0));
  fd = card_open("/sifsave.bin", 1);
  line("open-read-ok", (int)fd >= 0);
  line("read", card_transfer(5, fd, text_in, 11));
  line("close-again", card_transfer(3, fd, 0, 0));
  line("same-text", text_in[0] == 'h' && text_in[6] == 'c' && text_in[10] == '\n');
  line("missing", card_open("/nothing-here.bin", 1) >> 31);
}

/* --- 3: a voice ------------------------------------------------------------------ */

static u8 voice[0x10000] __attribute__((aligned(64)));
static sceSifClientData sound;

static void scenario_sound(void) {
  int fd = sceOpen("host0:voice.vag", KILN_FIO_RDONLY);
  line("open-ok", fd >= 3);
  /* In two reads, header part first: one voice, keyed by the first read's buffer. */
  int first = sceRead(fd, voice, 64);
  int rest = sceRead(fd, voice + 64, sizeof voice - 64);
  line("read", (u32)(first + rest));
  line("close", (u32)sceClose(fd));
  sceSifInitRpc(0);
  line("module-ok", sceSifLoadModule("rom0:LIBSD", 0, 0) > 0);
  line("bind", (u32)sceSifBindRpc(&sound, LIBSD_SID, 0));
  /* The sound library's voice start: slot 0, pitch 2048, the voice's address. */
  u32 call[7] = {0, 0, 2048, (u32)voice, 0, 0, 0};
  line("call", (u32)sceSifCallRpc(&sound, 0x8010, 0, call, sizeof call, 0, 0, 0, 0));
  line("voice", (u32)voice);
}

/* --- 4: end functions that are no function; an unanswered call ------------------ */

static sceSifClientData other;
static u32 not_code[4] = {1, 2, 3, 4};

static void scenario_end_functions(void) {
  sceSifInitRpc(0);
  line("bind", (u32)sceSifBindRpc(&other, UNSERVED_SID, 0));
  int sema = make_sema(0, 1);
  other.sema = sema;
  char send[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  char recv[16];
  for (int i = 0; i < 16; ++i) recv[i] = '.';
  /* Nobody answers: the receive buffer gets the send data, the semaphore
   * is signalled in place of the end function that is no function. */
  line("call", (u32)sceSifCallRpc(&other, 3, 0, send, 8, recv, 16, (sceSifEndFunc)not_code, 0));
  line("recv-from-send", recv[0] == 'A' && recv[7] == 'H' && recv[8] == '.');
  line("signalled", PollSema(sema) == sema);
  line("not-twice", (u32)PollSema(sema));
  /* 0x10000 above a function: the function runs. */
  end_param = 0;
  sceSifCallRpc(&other, 4, 0, 0, 0, 0, 0, (sceSifEndFunc)((u32)end_function + 0x10000), (void *)0x55);
  line("alias-ran", (u32)end_param);
}

/* --- 5: command packets -------------------------------------------------------------- */

static volatile u32 got[4];
static volatile u32 got_data, got_alignment, got_count;
static int command_sema;

static void command_handler(void *packet, void *data) {
  const u32 *words = packet;
  for (int i = 0; i < 4; ++i) got[i] = words[4 + i];
  got_data = (u32)data;
  got_alignment = (u32)packet & 15;
  ++got_count;
  iSignalSema(command_sema);
}

static void scenario_commands(void) {
  static u32 packet[8] __attribute__((aligned(16)));
  sceSifInitCmd();
  command_sema = make_sema(0, 4);
  sceSifAddCmdHandler(COMMAND_ID, command_handler, (void *)0xC0DE);
  for (int i = 0; i < 8; ++i) packet[i] = 0x100 + (u32)i;
  line("queued", (u32)sift_send_command(COMMAND_ID, packet, sizeof packet, 1));
  WaitSema(command_sema);
  line("got4", got[0]);
  line("got7", got[3]);
  line("data", got_data);
  line("aligned", got_alignment == 0);
  packet[4] = 0x222;
  line("direct", (u32)sift_send_command(COMMAND_ID, packet, sizeof packet, 0));
  WaitSema(command_sema);
  line("got4-again", got[0]);
  line("too-short", (u32)sift_send_command(COMMAND_ID, packet, 15, 0));
  sceSifRemoveCmdHandler(COMMAND_ID);
  line("removed", (u32)sift_send_command(COMMAND_ID, packet, sizeof packet, 0));
  line("count", got_count);
}

int main(void) {
  switch (kt_scenario()) {
    case 1: scenario_server(); break;
    case 2: scenario_card(); break;
    case 3: scenario_sound(); break;
    case 4: scenario_end_functions(); break;
    case 5: scenario_commands(); break;
    default: tp_put("no such scenario\n"); break;
  }
  tp_exit(0);
  return 0;
}
