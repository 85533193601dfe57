// How guest CD paths (cdrom0:\DATA\FILE.BIN;1) become the relative paths and
// lookup keys of loose host files. Letters change case as ASCII, one byte at a
// time, only A to Z and a to z.
#pragma once

#include <string>
#include <string_view>

std::string toForwardSlashes(std::string_view text);
std::string lowercaseCopy(std::string_view text);

// Cuts ";digits" at the first ';' when at least one digit follows and nothing
// else does; other text is returned unchanged.
std::string stripVersionSuffix(std::string_view text);

// The guest path as a relative path in the guest's letter case: '/'
// separators, no "cdrom0:" or "cdrom:" prefix (any case), no leading '/',
// no surrounding white space, no version suffix.
std::string normalizeCdPath(std::string_view path);

// A file name folded for number-insensitive matching: lower case, no version
// suffix, leading zeros of digit runs dropped (FILE007.BIN gives file7.bin).
std::string naturalFileKey(std::string_view name);

// The loose-index key of a path relative to the CD root: the directory part
// lower-cased, the file name folded by naturalFileKey. Throws
// std::runtime_error when the path normalises to nothing.
std::string cdLoosePathKeyFromRelative(std::string_view relative);

// True when a normalised CD path would leave the CD root: an absolute path
// (a '/' kept behind leading white space) or a ".." component.
bool cdPathLeavesRoot(std::string_view normalized);

// The text for logs: bytes below 32 other than TAB, LF and CR, and bytes
// above 126, become '.'.
std::string printableCopy(std::string_view text);
