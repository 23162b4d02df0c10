// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A failure as the code that met it reports it: what failed, and the
// system's own reason. The windows turn it into a message for the user.

#include <QString>
#include <cassert>
#include <optional>
#include <utility>

namespace snip {

template <typename What>
struct Failure
{
    What what{};
    QString reason; // the system's words: an errno text, the printer's answer
    QString detail; // what it concerns, where that is not implied (a path, a printer)
};

// What an operation came to: ok, or a failure. A default-constructed
// outcome is ok; a Failure converts to a failed one.
template <typename What>
class [[nodiscard]] Outcome
{
public:
    Outcome() = default;
    Outcome(Failure<What> failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure.has_value(); }
    bool failed() const { return m_failure.has_value(); }

    // Only for a failed outcome.
    const Failure<What> &failure() const
    {
        assert(failed());
        return *m_failure;
    }
    const Failure<What> *operator->() const { return &failure(); }

private:
    std::optional<Failure<What>> m_failure;
};

} // namespace snip
