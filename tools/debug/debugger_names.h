#pragma once
// The names and small texts the developer tools show: kernel thread states
// and wait kinds, GS primitive types, register names, history kinds and GIF
// tag modes, RPC trace flags, pad buttons, hex bytes and hex-view rows.
// Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <string>

const char* threadStatusName(int state);  // "RUN" .. "DORMANT", else "?"
const char* waitKindName(int kind);       // "NONE" .. "MPEG", else "?"
const char* primTypeName(int type);       // "POINT" .. "SPRITE", else "?"
const char* gsRegisterName(int address);  // "PRIM" .. "LABEL", else "?"
const char* gsHistoryKindName(int kind);  // "GIF" .. "PRESENT", else "?"
const char* gifFlgName(int flg);          // "PACKED" .. "DISABLED", else "?"

// The names of the set trace flags, joined by ",".
std::string rpcFlagsText(uint32_t flags);
// The pressed buttons of an active-low button word, joined by ", ", or "none".
std::string padButtonNames(uint16_t buttons);
// Each byte as "%02X", joined by single spaces; "" for no block or 0 bytes.
std::string hexBytes(const uint8_t* block, size_t count);
// A host path as narrow text; "<empty>" for an empty one. Names that do not
// convert keep their bytes (the path's own narrow form).
std::string narrowPathText(const std::filesystem::path& path);

// One hex-view row: "%08X: " then 16 "%02X " groups, then "|" the bytes as
// characters ('.' outside 32..126) "|"; null bytes give "%08X: <invalid>".
std::string hexViewRow(uint32_t address, const uint8_t* bytes);
