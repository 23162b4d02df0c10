// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settingsstore.h"

#include "settings/encodings.h"

#include <QSettings>
#include <QStringList>

namespace snip {
namespace {
// Keeps named texts in one QSettings object, opened on either the user's native store or a given
// INI file. Reads, writes and lookups all build their path with keyPath, so the key Top is stored
// as Options/Top. Numbers become text only to serve as defaults, and callers get text back.
const QString kOrganisation = QStringLiteral("SnipWard");
const QString kApplication = QStringLiteral("SnipWard");
const QString kSection = QStringLiteral("Options");

QString keyPath(const QString &key) { return kSection + u'/' + key; }
} // namespace

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication))
{
}

SettingsStore::SettingsStore(const QString &iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::read(const QString &key, const QString &defaultText) const
{
    const QString path = keyPath(key);
    if (!m_settings->contains(path))
        return defaultText;
    // An unquoted a,b in an INI file is parsed as a list and leaves here as "a, b".
    const QVariant v = m_settings->value(path);
    // A hand-edited value with commas comes back as a list; take its text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

QString SettingsStore::read(const QString &key, double currentValue) const
{
    // With 120.0 as the current value, a missing key reads as "120".
    return read(key, numberText(currentValue));
}

bool SettingsStore::contains(const QString &key) const
{
    return m_settings->contains(keyPath(key));
}

void SettingsStore::write(const QString &key, const QString &text)
{
    m_settings->setValue(keyPath(key), text);
    // setValue alone may hold the text in memory for a while; sync writes it out now.
    m_settings->sync();
}

} // namespace snip
