#pragma once
// Rectangles in window pixels: origin at the top left, y growing downwards.

namespace kiln::platform {

struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const RectF&, const RectF&) = default;
};

struct RectI {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const RectI&, const RectI&) = default;
};

// The largest rectangle of the source's shape that fits the screen, centred.
// Sizes below 1 count as 1, so a picture that has not arrived yet still fits.
// Single precision throughout, so callers that compute the same formula get the
// same pixels.
inline RectF fitLetterboxed(float sourceWidth, float sourceHeight, float screenWidth, float screenHeight) {
    const float w = sourceWidth < 1.0f ? 1.0f : sourceWidth;
    const float h = sourceHeight < 1.0f ? 1.0f : sourceHeight;
    const float sx = screenWidth / w;
    const float sy = screenHeight / h;
    const float scale = sx < sy ? sx : sy;
    return {(screenWidth - w * scale) * 0.5f, (screenHeight - h * scale) * 0.5f, w * scale, h * scale};
}

}  // namespace kiln::platform
