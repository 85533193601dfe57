#pragma once
// Finding the native program for the current VU1 micro memory.
//
// The match walks the build's table in order and takes the first entry
// whose ranges all lie within the code and whose bytes equal it. The
// installed lookup adds what a run needs around the match: it counts code
// changes, saves images no program matches (vu1_image_saver.h) and, while a
// capture file is open, returns the capture wrapper (vu1_capture.h).
// vu1LookupNative caches the installed lookup's answer per code version, so
// a run on unchanged micro memory costs one comparison.
//
// The installed lookup pointer is set once before the first run
// (vu1CaptureInit); the code-change counts and the cache are used only from
// the thread that runs VU1 (the cache is that thread's own).

#include <atomic>
#include <cstdint>

#include "native_vu1_program.h"

struct VuHostLink;

using NativeVu1Lookup = NativeVu1Program (*)(const uint8_t* code, uint32_t length);

// The first entry of `table` that matches, or null.
const NativeVu1Entry* findNativeVu1Entry(const NativeVu1Table& table, const uint8_t* code, uint32_t length);

// The match over the registered table with no side effects (the replay check).
NativeVu1Program findNativeVu1Program(const uint8_t* code, uint32_t length);

// The match with its counts and the saving of unmatched images.
NativeVu1Program matchNativeVu1Program(const uint8_t* code, uint32_t length);

// The lookup vu1CaptureInit installs: the match, or the capture wrapper while
// a capture file is open.
NativeVu1Program installedNativeLookup(const uint8_t* code, uint32_t length);

void setNativeLookup(NativeVu1Lookup lookup);
NativeVu1Lookup nativeLookup();

// The cached installed lookup of a run. Without a link (or for code that is
// not the link's micro memory) the lookup is called directly.
NativeVu1Program vu1LookupNative(const uint8_t* code, uint32_t length, const VuHostLink* link);

// Forgets every thread's cached answer (a unit reset: a new memory may sit
// where an old one was, with the same code version).
void invalidateNativeLookupCache();

// Code changes of micro memory that found a program and that did not.
struct NativeVu1CodeChanges {
  uint64_t native = 0;
  uint64_t interpreter = 0;
};
NativeVu1CodeChanges nativeVu1CodeChanges();
