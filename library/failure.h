// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A failure as the code that met it reports it: what failed, and the
// system's own reason. The windows turn it into a message for the user.

#include <QString>
#include <optional>

namespace snip {

template <typename What>
struct Failure
{
    What what{};
    QString reason; // the system's words: an errno text, the printer's answer
    QString detail; // what it concerns, where that is not implied (a path, a printer)
};

// Empty when the operation worked.
template <typename What>
using Outcome = std::optional<Failure<What>>;

} // namespace snip
