/*
 * Decides whether the GS draws through OpenGL, and creates and registers the backend if so.
 */
#include "gs_gl_install.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gs_backend_choice.h"
#include "gs_core.h"
#include "gs_gl_backend.h"

bool installGsGlBackend(GsCore& gs, int internalScale) {
  if (softwareGsRequested(std::getenv("BMQAC_GS"))) return false;
  GsGlBackendOptions options;
  options.scale = internalScale;
  auto backend = std::make_unique<GsGlBackend>(options);
  // The raw pointer is taken before the move, which gives up the local ownership.
  activeGsGlBackend.store(backend.get());
  gs.setBackend(std::move(backend));
  std::fputs("[gs-gl] OpenGL GS backend installed\n", stderr);
  return true;
}
