// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user settings: named texts under application "SnipWard",
// section "Options". Every write reaches the settings file at once.

#include <QString>
#include <memory>

class QSettings;

namespace snip {

namespace keys {
inline const QString PositionTop = QStringLiteral("PositionTop");
inline const QString PositionLeft = QStringLiteral("PositionLeft");
inline const QString PositionHeight = QStringLiteral("PositionHeight");
inline const QString PositionWidth = QStringLiteral("PositionWidth");
inline const QString EditPositionTop = QStringLiteral("EditPositionTop");
inline const QString EditPositionLeft = QStringLiteral("EditPositionLeft");
inline const QString EditPositionHeight = QStringLiteral("EditPositionHeight");
inline const QString EditPositionWidth = QStringLiteral("EditPositionWidth");
inline const QString Splash = QStringLiteral("Splash");
inline const QString Minimize = QStringLiteral("Minimize");
inline const QString Top = QStringLiteral("Top");
inline const QString Confirm = QStringLiteral("Confirm");
inline const QString Search = QStringLiteral("Search");
inline const QString StartSearch = QStringLiteral("StartSearch");
} // namespace keys

class SettingsStore
{
public:
    // The user's store: $XDG_CONFIG_HOME/SnipWard/SnipWard.conf on Linux.
    SettingsStore();
    // A store kept in the given INI file.
    explicit SettingsStore(const QString &iniFile);
    ~SettingsStore();

    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The stored text (even when empty), or the default when the key is missing.
    QString read(const QString &key, const QString &defaultText) const;
    // For numbers: a missing key gives the current value back as decimal text.
    QString read(const QString &key, double currentValue) const;
    bool contains(const QString &key) const;

    void write(const QString &key, const QString &text);

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace snip
