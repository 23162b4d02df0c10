// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main window over a library in a temporary folder, with its own settings
// file, a fake desktop and scripted message boxes.

#include "support/files.h"
#include "library/file/libraryfile.h"
#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "support/library.h"
#include "support/windows.h"
#include "ui/main/appcontext.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace snip::test {

struct MainFixture
{
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    FakeDesktop desktop;
    FakePrinter printer;
    FakePrompter prompter;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<frmMain> window;
    ReadFileFactory readFile; // the file the window's load reads; the real one when empty

    QString settingsPath() const { return dir.filePath("SnipWard.conf"); }
    QString libraryPath() const { return dir.filePath("snipward.dat"); }

    // Writes a library file of these (title, keywords, code) triples.
    void writeLibrary(const QList<QStringList> &records)
    {
        QFile f(libraryPath());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(serializeLibrary(contentFromTriples(records)));
    }

    void writeSetting(const QString &key, const QString &value)
    {
        QSettings s(settingsPath(), QSettings::IniFormat);
        s.setValue("Options/" + key, value);
    }

    QString setting(const QString &key) const
    {
        QSettings s(settingsPath(), QSettings::IniFormat);
        return s.value("Options/" + key, QStringLiteral("<missing>")).toString();
    }

    QByteArray libraryBytes() const
    {
        return snip::test::readFile(libraryPath());
    }

    frmMain &open()
    {
        settings = std::make_unique<SettingsStore>(settingsPath());
        ctx = std::make_unique<AppContext>(*settings, desktop, printer, prompter, dir.path());
        ctx->readFile = readFile;
        window = std::make_unique<frmMain>(*ctx);
        return *window;
    }

    frmMain &openShown()
    {
        open();
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("main window did not become active");
        return *window;
    }

    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QAction *action(const char *name) const { return child<QAction>(name); }
};

} // namespace snip::test
