/*
 * Checks the autostart entry by handing what AutostartEntry produces to GLib rather than comparing
 * its text. An Exec line is parsed back into arguments and must give the one path it was made
 * from. The fixture puts a real executable at an awkward path in a temporary folder; its tests
 * then switch the entry on and off, lay hand-written entries in its place and compare the default
 * location. The entry file on disk is the state that setEnabled() changes and isEnabled() reports.
 */
#include "account/AutostartEntry.h"

#include "BuildSettings.h"
#include "support/EnvironmentOverride.h"

#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The arguments a desktop session runs for an Exec value, as GLib's launcher does it: field
// codes first ("%%" is a plain "%"), then the quoting rules.
QStringList launchedArguments(const QString& exec)
{
    QByteArray expanded = exec.toUtf8();
    // Of the field codes only "%%" is undone here, so "/opt/100%%/%%f %%u/kavren" in the Exec
    // value becomes "/opt/100%/%f %u/kavren" again.
    expanded.replace("%%", "%");
    gint argc = 0;
    gchar** argv = nullptr;
    // Parsing fails on unbalanced quotes or an empty line. The empty list returned then never
    // equals the expected single path, so the comparison in the calling test fails.
    if (!g_shell_parse_argv(expanded.constData(), &argc, &argv, nullptr))
        return {};
    QStringList arguments;
    for (gint i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    // The caller owns argv; the QStrings hold their own copies by now.
    g_strfreev(argv);
    return arguments;
}

TEST(AutostartEntry, ExecLineStartsExactlyThePath)
{
    // Each path aims at some rule of quoting: spaces, both kinds of quotes, backslash, dollar and
    // backquote, percent codes, shell operators, letters outside ASCII with a double space, and a
    // tab. A character left unquoted would split or change the argument.
    for (const char16_t* rawPath :
         {u"/usr/bin/kavren", u"/home/jan/My Programs/kavren", u"/opt/\"quoted\"/kavren", u"/opt/it's/kavren",
          u"/opt/back\\slash/kavren", u"/opt/$HOME/`id`/kavren", u"/opt/100%/%f %u/kavren",
          u"/opt/a;b&c|d>e<f*?#~()/k", u"/opt/Česky  dva/kavren", u"/opt/tab\there/kavren"}) {
        const QString path = QString::fromUtf16(rawPath);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(launchedArguments(AutostartEntry::execLine(path)), QStringList{path});
    }
}

class AutostartEntryFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // An executable that really exists at an awkward path: the desktop checks it is there.
        const QString folder = m_dir.filePath(QStringLiteral("My \"Kavren\" $HOME 'phone'"));
        ASSERT_TRUE(QDir().mkpath(folder));
        m_executable = folder + QStringLiteral("/kavren \\ app");
        QFile program(m_executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        // A newly created file has no execute permission, and GLib's loading of the entry depends
        // on it.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // SetUp does not create this folder, so the first setEnabled(true) has to work without it. The
    // "config" part is what the last fixture test gives as XDG_CONFIG_HOME.
    QString autostartFolder() const { return m_dir.filePath(QStringLiteral("config/autostart")); }
    QString entryPath() const
    {
        return autostartFolder() + u'/' + QString::fromLatin1(BuildSettings::desktopId) +
               QStringLiteral(".desktop");
    }

    QTemporaryDir m_dir;
    QString m_executable;
};

TEST_F(AutostartEntryFile, OnWritesAnEntryTheDesktopStartsOffRemovesOnlyIt)
{
    const AutostartEntry entry(entryPath(), m_executable);
    EXPECT_FALSE(entry.isEnabled());
    entry.setEnabled(false); // nothing to remove: harmless
    EXPECT_FALSE(entry.isEnabled());

    entry.setEnabled(true);
    EXPECT_TRUE(entry.isEnabled());

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(entryPath()).constData());
    // GLib loads an entry only when the program its Exec line names exists and may be run.
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(g_desktop_app_info_get_is_hidden(info));
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    // GLib has already undone the key file's own backslash escapes in this string, so only the
    // quoting and percent rules are left for launchedArguments.
    EXPECT_EQ(launchedArguments(QString::fromUtf8(exec)), QStringList{m_executable});
    g_free(exec);
    // The icon of the installed desktop entry.
    gchar* icon = g_desktop_app_info_get_string(info, "Icon");
    EXPECT_STREQ(icon, BuildSettings::desktopId);
    g_free(icon);
    g_object_unref(info);

    // A neighbour in the same folder shows that switching off removes one file and not the
    // folder's content.
    QFile other(autostartFolder() + QStringLiteral("/other.desktop"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true\n");
    other.close();

    entry.setEnabled(false);
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_TRUE(QFile::exists(other.fileName()));
}

TEST_F(AutostartEntryFile, AHiddenEntryIsOffAndAnyOtherPresentEntryIsOn)
{
    const AutostartEntry entry(entryPath(), m_executable);
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    // The lambda must return nothing, because ASSERT_TRUE leaves it with a plain return.
    // Truncating keeps the tail of a longer earlier entry out of a shorter one.
    const auto writeEntry = [this](const QByteArray& content) {
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    writeEntry("[Desktop Entry]\nType=Application\nName=Kavren\nExec=kavren\nHidden=true\n");
    EXPECT_FALSE(entry.isEnabled());
    writeEntry("[Desktop Entry]\nType=Application\nName=Kavren\nExec=kavren\nHidden=false\n");
    EXPECT_TRUE(entry.isEnabled());
    // Content that cannot be parsed still counts as on: only a Hidden=true that is really found
    // turns a present file off.
    writeEntry("not a desktop entry at all");
    EXPECT_TRUE(entry.isEnabled());
    writeEntry("[Desktop Entry]\nHidden=true\n");
    entry.setEnabled(true); // turning it on again replaces the hidden entry
    EXPECT_TRUE(entry.isEnabled());
}

TEST_F(AutostartEntryFile, DefaultEntryFollowsXdgConfigHome)
{
    const EnvironmentOverride config("XDG_CONFIG_HOME",
                                     QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    EXPECT_EQ(AutostartEntry::defaultEntryPath(), entryPath());
}

TEST(AutostartEntryPath, RunningExecutableIsThisTestProgram)
{
    const QString path = AutostartEntry::runningExecutablePath();
    // The expected ending is the name of the test binary, so renaming that target means changing
    // this text.
    EXPECT_TRUE(path.endsWith(QStringLiteral("test_account_stored_pin"))) << path.toStdString();
}

} // namespace
