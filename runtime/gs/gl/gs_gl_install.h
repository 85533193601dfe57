#pragma once
// The program entry's choice of the OpenGL GS renderer.

class GsCore;

// Unless BMQAC_GS is exactly "cpu", makes a GsGlBackend at the internal scale
// (clamped to 1..6), stores it in activeGsGlBackend, hands it to the GS
// (which gives it the local memory) and prints "[gs-gl] OpenGL GS backend
// installed"; true when it did. No GL call is made here: the GL set-up
// happens at the first present, on the window thread.
bool installGsGlBackend(GsCore& gs, int internalScale);
