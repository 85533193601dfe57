// The guest data addresses the media handlers rely on, as the carried
// profile gives them (game_profile.h).
#pragma once

#include <cstdint>

// The profile's value of `name`. A missing one reads as 0, which the
// handlers take as "no such data"; it is a fault of the profile, so it is
// said once per name, under the caller's log tag (e.g. "[sk]").
uint32_t mediaProfileData(const char* tag, const char* name);
