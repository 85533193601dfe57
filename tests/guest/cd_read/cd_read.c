/* Reads one file of the disc through the CD library, a few sectors per
 * call, and prints its size and FNV-1a checksum; then a second spelling of
 * its path, a read with swapped arguments, a missing file and a read past
 * the end of the disc. */
#include "kiln_cd.h"

#define FILE_PATH "\\DATA\\SUB\\BLOB.BIN;1"
#define SECTORS_PER_READ 3
#define MAX_SECTORS 40

static u8 file_bytes[MAX_SECTORS * KILN_CD_SECTOR_SIZE] __attribute__((aligned(64)));
static u8 stray[KILN_CD_SECTOR_SIZE] __attribute__((aligned(64)));

static int length_of(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static void put(const char *s) { tp_write(s, length_of(s)); }

static void put_decimal(int value) {
  char text[12];
  int i = sizeof text;
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    text[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) text[--i] = '-';
  tp_write(text + i, (int)sizeof text - i);
}

static void put_hex8(u32 value) {
  static const char digits[] = "0123456789abcdef";
  char text[8];
  for (int i = 7; i >= 0; --i) {
    text[i] = digits[value & 15];
    value >>= 4;
  }
  tp_write(text, 8);
}

static u32 fnv1a(const u8 *bytes, u32 n) {
  u32 h = 2166136261u;
  for (u32 i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

int main(void) {
  sceCdInit(0);
  sceCdMmode(2);

  sceCdlFILE file;
  if (!sceCdSearchFile(&file, FILE_PATH)) {
    put("search failed\n");
    return 1;
  }
  put("found ");
  put(file.name);
  put(" size ");
  put_decimal((int)file.size);
  put("\n");

  const u32 sectors = (file.size + KILN_CD_SECTOR_SIZE - 1) / KILN_CD_SECTOR_SIZE;
  if (sectors > MAX_SECTORS) {
    put("file too large\n");
    return 1;
  }
  u32 calls = 0;
  for (u32 s = 0; s < sectors; s += SECTORS_PER_READ) {
    const u32 n = sectors - s < SECTORS_PER_READ ? sectors - s : SECTORS_PER_READ;
    if (!sceCdRead(file.lsn + s, n, file_bytes + s * KILN_CD_SECTOR_SIZE, 0)) {
      put("read failed at sector ");
      put_decimal((int)s);
      put(" error ");
      put_decimal(sceCdGetError());
      put("\n");
      return 1;
    }
    ++calls;
  }
  put("read ");
  put_decimal((int)sectors);
  put(" sectors in ");
  put_decimal((int)calls);
  put(" calls, error ");
  put_decimal(sceCdGetError());
  put("\nfnv1a ");
  put_hex8(fnv1a(file_bytes, file.size));
  put("\n");

  sceCdlFILE again;
  const int found = sceCdSearchFile(&again, "/data/sub/blob.bin");
  put("other spelling: ");
  put_decimal(found);
  put(found && again.lsn == file.lsn && again.size == file.size ? " same file\n" : " another file\n");

  /* Buffer and sector swapped, as some callers pass them: the sector
   * number (the buffer's address) is no readable sector, so the read is
   * taken in the order that reads. */
  for (u32 i = 0; i < sizeof stray; ++i) stray[i] = 0;
  const int swapped = sceCdRead((u32)stray, 1, (void *)file.lsn, 0);
  u32 same = 1;
  for (u32 i = 0; i < sizeof stray; ++i) same &= stray[i] == file_bytes[i];
  put("swapped arguments: ");
  put_decimal(swapped);
  put(same ? " first sector\n" : " other bytes\n");

  sceCdlFILE missing;
  put("missing file: ");
  put_decimal(sceCdSearchFile(&missing, "\\DATA\\SUB\\NOPE.BIN;1"));
  put("\n");

  for (u32 i = 0; i < sizeof stray; ++i) stray[i] = 0xA5;
  const int past = sceCdRead(0x7FFFFF, 1, stray, 0);
  u32 nonzero = 0;
  for (u32 i = 0; i < sizeof stray; ++i) nonzero += stray[i] != 0;
  put("past the end: ");
  put_decimal(past);
  put(" error ");
  put_decimal(sceCdGetError());
  put(" nonzero bytes ");
  put_decimal((int)nonzero);
  put("\n");
  return 0;
}
