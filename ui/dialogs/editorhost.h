// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the snippet editor needs of the main window.

#include <QString>

namespace snip {

// How the open editor was filled, and what its Save does: New adds a
// snippet, Edit replaces the selected one.
enum class EditMode { New, Edit };

class EditorHost
{
public:
    virtual ~EditorHost() = default;
    // The text of the selected line of the title list.
    virtual QString selectedTitle() const = 0;
    // The texts the keywords label and the code label show, as stored.
    virtual QString keywordsShown() const = 0;
    virtual QString codeShown() const = 0;
    // Stores the editor's texts: adds a snippet when the edit mode is
    // New, else replaces the selected one; updates the list and labels.
    // False when nothing could be stored (the library is full): the editor
    // then stays open, so that nothing typed is lost.
    virtual bool storeFromEditor(const QString &title, const QString &keywords, const QString &code) = 0;
};

} // namespace snip
