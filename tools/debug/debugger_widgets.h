#pragma once
// The table and text conventions every debugger tab shares: ImGui tables with
// resizable columns, striped rows, inner and outer borders and a header row;
// a scrolling table keeps a fixed height. Main thread, inside an ImGui frame.

#include <imgui.h>

#include <cstdio>
#include <initializer_list>

inline constexpr int kScrollY = 1, kScrollXY = 2, kProportional = 4;

// BeginTable with the shared flags; height 0 sizes the table to its rows
// (or, with a height and no scrolling, at least that high).
inline bool beginDebuggerTable(const char* id, int columns, int scroll = 0, float height = 0.0f) {
  ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner |
                          ImGuiTableFlags_BordersOuter;
  if (scroll & kScrollY) flags |= ImGuiTableFlags_ScrollY;
  if (scroll & kScrollXY) flags |= ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  if (scroll & kProportional) flags |= ImGuiTableFlags_SizingStretchProp;
  return ImGui::BeginTable(id, columns, flags, ImVec2(0.0f, height));
}

inline void setupColumns(std::initializer_list<const char*> names) {
  if (names.size() > 0) ImGui::TableSetupScrollFreeze(0, 1);
  for (const char* name : names) ImGui::TableSetupColumn(name);
  ImGui::TableHeadersRow();
}

// The next cell's text.
template <typename... Args>
void cellText(const char* format, Args... args) {
  ImGui::TableNextColumn();
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  ImGui::TextUnformatted(text);
}

inline void titledSeparator(const char* title) {
  ImGui::Separator();
  ImGui::TextUnformatted(title);
}

inline const ImVec4 kDumpErrorColour(1.0f, 0.35f, 0.35f, 1.0f);
