// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/game/gamelogic.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace snip {
namespace {

// The score label's captions are texts of the game window.
struct GameText
{
    Q_DECLARE_TR_FUNCTIONS(snip::frmBreak)
};

} // namespace

QString initialScoreCaption()
{
    return GameText::tr("Score  0");
}

QString scoreCaption(std::int16_t score)
{
    return GameText::tr("Score: %1").arg(score);
}

double unitFromBits(std::uint32_t bits)
{
    // Exact in a double and never 1. With 32 bits the largest number keeps
    // 101 * r + 100 below 201 after rounding; a 53-bit number this close to
    // 1 would round up to 201.
    return std::ldexp(double(bits), -32);
}

RandomSource clockRandom()
{
    auto gen = std::make_shared<std::mt19937>();
    RandomSource src;
    src.reseed = [gen] {
        const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        const auto t = static_cast<std::uint64_t>(ticks);
        gen->seed(static_cast<std::uint32_t>(t ^ (t >> 32)));
    };
    src.next = [gen] { return unitFromBits(static_cast<std::uint32_t>((*gen)())); };
    return src;
}

std::int16_t drawStep(std::int16_t minSpeed, double r)
{
    const double v = std::floor((gamedesign::stepCeiling - minSpeed + 1) * r + minSpeed);
    return static_cast<std::int16_t>(v);
}

TickResult gameTick(GameCounters &c, const TwipsRect &ball, const TwipsRect &box, float outerWidth,
                    float outerHeight, const RandomSource &random)
{
    if (c.started == 0) {
        c.score = 0;
        c.minSpeed = 100;
        c.yStep = 50;
        c.xStep = 50;
        c.started = 2;
    }

    if (random.reseed)
        random.reseed();

    // Four independent tests; when both of one axis hold, the later decides.
    if (ball.top < 0)
        c.yStep = drawStep(c.minSpeed, random.next());
    if (ball.top + ball.height > outerHeight)
        c.yStep = static_cast<std::int16_t>(-drawStep(c.minSpeed, random.next()));
    if (ball.left < 0)
        c.xStep = drawStep(c.minSpeed, random.next());
    if (ball.left + ball.width > outerWidth)
        c.xStep = static_cast<std::int16_t>(-drawStep(c.minSpeed, random.next()));

    TickResult r;
    r.ballLeft = ball.left + static_cast<float>(c.xStep);
    r.ballTop = ball.top + static_cast<float>(c.yStep);

    const bool inside = r.ballLeft > box.left && r.ballTop > box.top
        && box.left + box.width > r.ballLeft + ball.width
        && box.top + box.height > r.ballTop + ball.height;
    if (inside) {
        // The counter is 16-bit: at 32767 it stays there.
        if (c.score < INT16_MAX)
            ++c.score;
        r.scored = true;
        r.caption = scoreCaption(c.score);
    }
    return r;
}

DropTarget dropTargetAt(float x, float y, const TwipsRect &box, const TwipsRect &scoreLabel,
                        float clientWidth, float clientHeight)
{
    const auto contains = [x, y](const TwipsRect &a) {
        return x >= a.left && x < a.left + a.width && y >= a.top && y < a.top + a.height;
    };
    if (!contains({0, 0, clientWidth, clientHeight}))
        return DropTarget::Outside;
    // The score label stands in front of the box.
    if (contains(scoreLabel))
        return DropTarget::ScoreLabel;
    if (contains(box))
        return DropTarget::Box;
    return DropTarget::Window;
}

TwipsRect droppedBox(const TwipsRect &box, DropTarget target, float x, float y, float xShift,
                    float yShift)
{
    if (target != DropTarget::Window)
        return box;
    TwipsRect b = box;
    b.left = x - xShift;
    b.top = y - yShift;
    return b;
}

TwipsRect resizedBox(const TwipsRect &box, float outerWidth, float outerHeight)
{
    TwipsRect b = box;
    if (b.top > outerHeight)
        b.top = 0;
    if (b.left > outerWidth)
        b.left = 0;
    return b;
}

} // namespace snip
