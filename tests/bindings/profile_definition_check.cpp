/*
 * Turns profile rows into messages, one for each line that has to change. A row can be wrong in
 * two opposite ways: it binds a handler whose definition is null, or it reports in place of a
 * handler whose definition is not null. Each message quotes the replacement line, so its wording
 * has to follow the profile's own line syntax.
 */
#include "profile_definition_check.h"

#include <cstdio>

namespace {

std::string address(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", a);
  return buf;
}

// The last part of a C++ name: the name a report line reports.
std::string_view lastPart(std::string_view handler) {
  // For "ps2_stubs::memcpy" the last "::" is at 9, so the name starts at 11 and is "memcpy"; a
  // name without "::" is returned whole.
  const size_t cut = handler.rfind("::");
  return cut == std::string_view::npos ? handler : handler.substr(cut + 2);
}

}  // namespace

std::vector<std::string> profileDefinitionProblems(std::string_view profileName,
                                                   std::span<const ProfileHandlerEntry> rows) {
  std::vector<std::string> problems;
  for (const ProfileHandlerEntry& r : rows) {
    const std::string where = std::string(profileName) + ":" + std::to_string(r.line) + ": ";
    const std::string handler = r.handler;
    const std::string keptFor = r.keptFor;
    if (!handler.empty() && r.definition == nullptr) {
      problems.push_back(where + address(r.address) + " is bound to " + handler +
                         ", which nothing bmqac links defines, so a game build cannot link. Define " + handler +
                         ", or until its family is built write the line as \"" + address(r.address) + " report " +
                         std::string(lastPart(handler)) + "  # " + handler + "\".");
    }
    // A report line kept for no handler has an empty keptFor and passes.
    if (handler.empty() && !keptFor.empty() && r.definition != nullptr) {
      problems.push_back(where + address(r.address) + " reports " + r.reportName + " in place of " + keptFor +
                         ", which is now defined. Bind it again: write the line as \"" + address(r.address) + " " +
                         keptFor + "\".");
    }
  }
  return problems;
}
