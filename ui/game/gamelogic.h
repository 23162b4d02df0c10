// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules of the Take a Break game, free of widgets: the game tick, the
// drop of the dragged box and the pull-back on resize. Positions and sizes
// are single-precision twips; the counters are signed 16-bit.

#include "ui/placement/twips.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace snip {


// The designed state of the game window (client area, controls).
namespace gamedesign {
inline constexpr TwipsRect window{4020, 2520, 3840, 2925};
inline constexpr TwipsRect box{1080, 1200, 615, 615};
inline constexpr TwipsRect scoreLabel{1200, 0, 1215, 255};
inline constexpr TwipsRect ball{1680, 1560, 255, 255};
inline constexpr int timerInterval = 25; // milliseconds
inline constexpr std::int16_t stepCeiling = 200; // largest step drawn, twips per tick
} // namespace gamedesign

// The designed caption of the score label, before the first point.
QString initialScoreCaption();
// The caption after a point: "Score: " and the count.
QString scoreCaption(std::int16_t score);

// The counters of one opening of the window; all 0 until the first tick.
struct GameCounters
{
    std::int16_t score = 0;
    std::int16_t minSpeed = 0;
    std::int16_t yStep = 0;
    std::int16_t xStep = 0;
    std::int16_t started = 0;
    bool operator==(const GameCounters &) const = default;
};

// Uniform numbers in [0, 1) and a reseed of their generator from the clock.
struct RandomSource
{
    std::function<void()> reseed; // may be empty
    std::function<double()> next;
};

// The program's generator: a Mersenne twister reseeded from the
// high-resolution clock, 32 bits to a number.
RandomSource clockRandom();

// The number in [0, 1) made from 32 random bits: value / 2^32.
double unitFromBits(std::uint32_t bits);

// floor((200 - minSpeed + 1) * r + minSpeed), computed in double precision.
std::int16_t drawStep(std::int16_t minSpeed, double r);

struct TickResult
{
    float ballLeft = 0, ballTop = 0; // where the ball now stands
    bool scored = false;             // the ball lay wholly inside the box
    QString caption;                 // the score label's new caption when scored
};

// One tick: set-up on the first tick, reseed, the four edge tests against
// the window's outer size, the move, and the scoring test on the new
// position. Updates the counters; the caller moves the ball, sets the
// caption and starts the sound when scored.
TickResult gameTick(GameCounters &counters, const TwipsRect &ball, const TwipsRect &box,
                    float outerWidth, float outerHeight, const RandomSource &random);

// What takes a drop at a point of the window's client area.
enum class DropTarget {
    Window,     // the window's own surface: the box is placed
    Box,        // the box's present area: it handles no drop
    ScoreLabel, // the score label: it handles no drop
    Outside,    // beyond the client area: nothing of this window takes it
};

// The box and the score label lie above the window's surface; the ball takes
// no mouse input and is not looked at. Areas are half-open, as pixels are.
DropTarget dropTargetAt(float x, float y, const TwipsRect &box, const TwipsRect &scoreLabel,
                        float clientWidth, float clientHeight);

// The box after a drop with the pointer at x, y (client twips): placed so
// that the grabbed point lies under the pointer when the window's surface
// takes the drop, else unchanged.
TwipsRect droppedBox(const TwipsRect &box, DropTarget target, float x, float y, float xShift,
                    float yShift);

// The box after the window took the given outer size: Top, then Left,
// pulled back to 0 where it lies beyond that size.
TwipsRect resizedBox(const TwipsRect &box, float outerWidth, float outerHeight);

} // namespace snip
