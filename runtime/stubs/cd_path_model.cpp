/*
 * Plain text work on byte strings, with no file system access and no shared state. normalizeCdPath
 * turns separators, cuts the device prefix, trims and then drops the version suffix.
 * cdLoosePathKeyFromRelative starts from that result and folds only the last component through
 * naturalFileKey. cdPathLeavesRoot expects text that is already normalised, since it splits at '/'
 * alone.
 */
#include "cd_path_model.h"

#include <stdexcept>

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The prefix must be given in lower case, because only the text is folded before the comparison.
bool startsWithLower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return lowercaseCopy(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string toForwardSlashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string lowercaseCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string stripVersionSuffix(std::string_view text) {
  const size_t p = text.find(';');
  if (p == std::string_view::npos || p + 1 >= text.size()) return std::string(text);
  for (size_t i = p + 1; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::string(text);
  }
  return std::string(text.substr(0, p));
}

std::string normalizeCdPath(std::string_view path) {
  std::string s = toForwardSlashes(path);
  std::string_view v(s);
  if (startsWithLower(v, "cdrom0:")) {
    v.remove_prefix(7);
  } else if (startsWithLower(v, "cdrom:")) {
    v.remove_prefix(6);
  }
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  // The suffix goes last: with a trailing blank still in place, "A.BIN;1 " would fail the
  // digits-only test and keep its ";1".
  return stripVersionSuffix(v);
}

std::string naturalFileKey(std::string_view name) {
  // The suffix must go before digits are folded, or the version number would become part of the
  // key.
  const std::string s = lowercaseCopy(stripVersionSuffix(toForwardSlashes(name)));
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (!isDigit(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    size_t end = i;
    while (end < s.size() && isDigit(s[end])) ++end;
    // A run of one digit keeps it; longer runs lose leading zeros down to
    // their last digit.
    size_t first = i;
    if (end - i >= 2) {
      while (first + 1 < end && s[first] == '0') ++first;
    }
    // TRACK0010A02 thus gives track10a2, and a run of "000" gives "0".
    out.append(s, first, end - first);
    i = end;
  }
  return out;
}

std::string cdLoosePathKeyFromRelative(std::string_view relative) {
  const std::string s = normalizeCdPath(toForwardSlashes(relative));
  // Text such as "cdrom0:\" ends here, as nothing is left after the prefix and the slash.
  if (s.empty()) throw std::runtime_error("cdLoosePathKeyFromRelative: normalized path is empty");
  const size_t slash = s.rfind('/');
  std::string parent;
  std::string name;
  if (slash == std::string::npos) {
    name = s;
  } else {
    parent = s.substr(0, slash);
    name = s.substr(slash + 1);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
  }
  // Directory digits keep their zeros: DATA01/FILE007.BIN gives data01/file7.bin.
  const std::string dir = lowercaseCopy(toForwardSlashes(parent));
  const std::string key = naturalFileKey(name);
  return dir.empty() ? key : dir + "/" + key;
}

bool cdPathLeavesRoot(std::string_view normalized) {
  if (!normalized.empty() && normalized.front() == '/') return true;
  size_t pos = 0;
  while (pos <= normalized.size()) {
    size_t end = normalized.find('/', pos);
    if (end == std::string_view::npos) end = normalized.size();
    // Only a whole component counts, so "A..B" passes.
    if (normalized.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

std::string printableCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // char may be signed, so bytes above 127 are compared as unsigned.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 32 && u != '\t' && u != '\n' && u != '\r') || u > 126) c = '.';
  }
  return out;
}
