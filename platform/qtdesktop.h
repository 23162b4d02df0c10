#pragma once
// The desktop services on the Linux desktop, through Qt.

#include "platform/desktop.h"

#include <memory>

class QSoundEffect;

namespace snip {

class QtDesktop : public Desktop
{
public:
    QtDesktop();
    ~QtDesktop() override;
    void setAlwaysOnTop(QWidget *window, bool on) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    int openUrl(const QUrl &url) override;
    void playSound(const QString &path) override;

private:
    std::unique_ptr<QSoundEffect> m_sound;
    QString m_soundPath;
};

} // namespace snip
