#pragma once
// What the snippet editor needs of the main window.

#include <QString>

namespace snip {

class EditorHost
{
public:
    virtual ~EditorHost() = default;
    // The text of the selected line of the title list.
    virtual QString selectedTitle() const = 0;
    // The texts the keywords label and the code label show, as stored.
    virtual QString keywordsShown() const = 0;
    virtual QString codeShown() const = 0;
    // Stores the editor's texts: adds a snippet when EditMode is exactly
    // "new", else replaces the selected one; updates the list and labels.
    virtual void storeFromEditor(const QString &title, const QString &keywords, const QString &code) = 0;
};

} // namespace snip
