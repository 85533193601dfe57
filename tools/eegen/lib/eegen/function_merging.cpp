#include "eegen/function_merging.h"

#include <string_view>
#include <unordered_map>

namespace eegen {
namespace {

constexpr int kMaxRounds = 32;

// A body as it compares: everything after its first line (the comment that
// names its guest range), in two pieces around its own name.
struct BodyView {
  std::string_view head;
  std::string_view tail;
  bool operator==(const BodyView& o) const { return head == o.head && tail == o.tail; }
};

BodyView viewOf(const std::string& code, const std::string& ownName) {
  std::string_view body(code);
  if (body.rfind("//", 0) == 0) {
    const size_t eol = body.find('\n');
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
  }
  const std::string signature = "void " + ownName + "(";
  const size_t at = body.find(signature);
  if (at == std::string_view::npos) return {body, {}};
  return {body.substr(0, at + 5), body.substr(at + 5 + ownName.size())};
}

uint64_t hashOf(const BodyView& v, bool huge) {
  uint64_t h = huge ? 0x9E3779B97F4A7C15ull : 0xCBF29CE484222325ull;
  for (std::string_view part : {v.head, std::string_view("\x01", 1), v.tail}) {
    for (unsigned char c : part) {
      h ^= c;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

}  // namespace

void renameDirectCalls(std::string& code, const std::string& from, const std::string& to) {
  const std::string needle = from + "(";
  const std::string with = to + "(";
  for (size_t at = code.find(needle); at != std::string::npos; at = code.find(needle, at + with.size())) {
    code.replace(at, needle.size(), with);
  }
}

std::vector<size_t> mergeIdenticalFunctions(const GuestProgram& p, std::vector<EmittedFunction>& functions) {
  const size_t n = functions.size();
  std::vector<size_t> host(n);
  std::vector<std::string> names(n);
  std::vector<std::vector<size_t>> callers(n);
  for (size_t i = 0; i < n; ++i) {
    host[i] = i;
    names[i] = hostFunctionName(p, i);
    for (size_t c : functions[i].directCallees) {
      if (c < n) callers[c].push_back(i);
    }
  }
  auto keeps = [&](size_t i) { return host[i] == i && !p.functions[i].bound() && !functions[i].code.empty(); };

  for (int round = 0; round < kMaxRounds; ++round) {
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    std::vector<std::pair<size_t, size_t>> merges;  // (merged, into)
    // Functions are sorted by start, so the first of identical bodies is the
    // one with the lowest start.
    for (size_t i = 0; i < n; ++i) {
      if (!keeps(i)) continue;
      const bool huge = isHugeFunction(p, p.functions[i]);
      const BodyView v = viewOf(functions[i].code, names[i]);
      std::vector<size_t>& bucket = buckets[hashOf(v, huge)];
      bool merged = false;
      for (size_t j : bucket) {
        if (isHugeFunction(p, p.functions[j]) == huge && viewOf(functions[j].code, names[j]) == v) {
          merges.emplace_back(i, j);
          merged = true;
          break;
        }
      }
      if (!merged) bucket.push_back(i);
    }
    if (merges.empty()) break;
    for (const auto& [i, j] : merges) host[i] = j;
    // Callers now call the body that stays; a caller that is itself merged
    // away needs no rewrite.
    for (const auto& [i, j] : merges) {
      for (size_t c : callers[i]) {
        EmittedFunction& f = functions[c];
        if (!f.directCallees.erase(i)) continue;
        f.directCallees.insert(j);
        renameDirectCalls(f.code, names[i], names[j]);
        callers[j].push_back(c);
      }
      callers[i].clear();
    }
  }
  // A body that stays may itself have merged in a later round.
  for (size_t i = 0; i < n; ++i) {
    size_t h = host[i];
    while (host[h] != h) h = host[h];
    host[i] = h;
  }
  return host;
}

}  // namespace eegen
