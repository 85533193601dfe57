#pragma once
// The GIF path (1-3) whose packet the calling thread is handing to the GS, or
// -1 when none. The GIF queue sets it around each packet; diagnostics read it.

int currentGifPath();
void setCurrentGifPath(int path);
