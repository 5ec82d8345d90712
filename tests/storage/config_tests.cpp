#include "storage/configdocument.h"
#include "tests/savefailures.h"

#include <QDir>
#include <QDomDocumentType>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using DocPtr = std::unique_ptr<ConfigDocument>;

DocPtr newDocument()
{
    return DocPtr(createConfiguration(QStringLiteral("TavrelKelvaneData"),
                                      QStringLiteral("Configuration")));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray utf16WithMark(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

}  // namespace

TEST(ConfigDocument, CreateGivesDoctypeAndRoot)
{
    DocPtr doc = newDocument();
    EXPECT_EQ(doc->doctype().name(), QStringLiteral("TavrelKelvaneData"));
    EXPECT_EQ(doc->documentElement().tagName(), QStringLiteral("Configuration"));

    DocPtr unnamed(createConfiguration(QString(), QString()));
    EXPECT_EQ(unnamed->doctype().name(), QStringLiteral("Configuration"));
    EXPECT_EQ(unnamed->documentElement().tagName(), QStringLiteral("Root"));
}

TEST(ConfigDocument, SectionsAreCreatedOnceAndAddressedByPath)
{
    DocPtr doc = newDocument();
    EXPECT_TRUE(findConfigElement(doc.get(), QStringLiteral("General"), QStringLiteral("K")).isNull());
    EXPECT_TRUE(setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 1));
    EXPECT_TRUE(setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 2));
    const QDomElement general = doc->documentElement().firstChildElement(QStringLiteral("General"));
    ASSERT_FALSE(general.isNull());
    EXPECT_EQ(general.childNodes().count(), 1);
    EXPECT_EQ(general.firstChildElement(QStringLiteral("K")).attribute(QStringLiteral("Value")),
              QStringLiteral("2"));

    // Empty path parts change nothing; an empty path is "GlobalSettings".
    EXPECT_TRUE(setConfigString(doc.get(), QStringLiteral("/A//B/"), QStringLiteral("S"),
                                QStringLiteral("x <&> \"y\"")));
    QString text;
    EXPECT_TRUE(getConfigString(doc.get(), QStringLiteral("A/B"), QStringLiteral("S"), text));
    EXPECT_EQ(text, QStringLiteral("x <&> \"y\""));
    EXPECT_FALSE(getConfigString(doc.get(), QStringLiteral("B"), QStringLiteral("S"), text));
    EXPECT_TRUE(setConfigInt(doc.get(), QString(), QStringLiteral("I"), -3));
    EXPECT_FALSE(doc->documentElement()
                     .firstChildElement(QStringLiteral("GlobalSettings"))
                     .firstChildElement(QStringLiteral("I"))
                     .isNull());
    EXPECT_EQ(findConfigElement(doc.get(), QStringLiteral("A/B"), QString()).tagName(),
              QStringLiteral("B"));
}

TEST(ConfigDocument, ValueEncodings)
{
    DocPtr doc = newDocument();
    const QString section = QStringLiteral("General");
    const QString key = QStringLiteral("V");

    EXPECT_TRUE(setConfigBytes(doc.get(), section, key, QByteArray("\x01\xC8\xFF", 3)));
    QString stored;
    getConfigString(doc.get(), section, key, stored);
    EXPECT_EQ(stored, QStringLiteral("1,-56,-1"));

    struct Case {
        const char *stored;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"1,-56,-1", QByteArray("\x01\xC8\xFF", 3)},
        {"300", QByteArray("\x2C", 1)},
        {"", QByteArray(1, '\0')},
        {"1,,2", QByteArray("\x01\x00\x02", 3)},
        {"1,2,", QByteArray("\x01\x02\x00", 3)},
        {"x,-129", QByteArray("\x00\x7F", 2)},
    };
    for (const Case &c : cases) {
        setConfigString(doc.get(), section, key, QString::fromLatin1(c.stored));
        QByteArray bytes("old");
        EXPECT_TRUE(getConfigBytes(doc.get(), section, key, bytes));
        EXPECT_EQ(bytes, c.bytes) << c.stored;
    }

    setConfigBytes(doc.get(), section, key, QByteArray());
    getConfigString(doc.get(), section, key, stored);
    EXPECT_EQ(stored, QString());

    int value = 99;
    setConfigString(doc.get(), section, key, QStringLiteral("12abc"));
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, 0);
    setConfigString(doc.get(), section, key, QStringLiteral("99999999999"));
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, 0);
    setConfigInt(doc.get(), section, key, -2147483647 - 1);
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, -2147483647 - 1);
}

TEST(ConfigDocument, MissingKeysAndAttributes)
{
    DocPtr doc = newDocument();
    QString text = QStringLiteral("keep");
    int value = 7;
    QByteArray bytes("keep");
    EXPECT_FALSE(getConfigString(doc.get(), QStringLiteral("S"), QStringLiteral("K"), text));
    EXPECT_FALSE(getConfigInt(doc.get(), QStringLiteral("S"), QStringLiteral("K"), value));
    EXPECT_FALSE(getConfigBytes(doc.get(), QStringLiteral("S"), QStringLiteral("K"), bytes));
    EXPECT_EQ(text, QStringLiteral("keep"));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(bytes, QByteArray("keep"));

    // A key element without "Value".
    findOrCreateConfigElement(doc.get(), QStringLiteral("S"), QStringLiteral("K"));
    EXPECT_TRUE(getConfigString(doc.get(), QStringLiteral("S"), QStringLiteral("K"), text));
    EXPECT_TRUE(getConfigInt(doc.get(), QStringLiteral("S"), QStringLiteral("K"), value));
    EXPECT_TRUE(getConfigBytes(doc.get(), QStringLiteral("S"), QStringLiteral("K"), bytes));
    EXPECT_EQ(text, QString());
    EXPECT_EQ(value, 0);
    EXPECT_EQ(bytes, QByteArray(1, '\0'));

    // No document at all.
    EXPECT_FALSE(setConfigInt(nullptr, QStringLiteral("S"), QStringLiteral("K"), 1));
    EXPECT_FALSE(getConfigInt(nullptr, QStringLiteral("S"), QStringLiteral("K"), value));
    EXPECT_TRUE(findOrCreateConfigElement(nullptr, QStringLiteral("S"), QStringLiteral("K")).isNull());
    QString error;
    EXPECT_FALSE(loadConfiguration(nullptr, QStringLiteral("/nonexistent"), error));
    EXPECT_FALSE(saveConfiguration(nullptr, QStringLiteral("/tmp/x.cfg")));
}

TEST(ConfigFile, SaveAndLoadRoundTripInUtf16)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
    DocPtr doc = newDocument();
    setConfigBytes(doc.get(), QStringLiteral("General"), QStringLiteral("WindowsLayout"),
                   QByteArray("\x00\xFF\x10", 3));
    setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("MainWindowState"), 2);
    setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"),
                    QStringLiteral(u"\u00E9\u4E2D\U0001F600"));
    ASSERT_TRUE(saveConfiguration(doc.get(), path));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    file.close();
    EXPECT_TRUE(raw.startsWith(QByteArray("\xFF\xFE<\0!\0", 6)));  // mark, then UTF-16LE
    EXPECT_EQ(raw, utf16WithMark(doc->toString(1)));

    DocPtr loaded(createConfiguration(QStringLiteral("Other"), QStringLiteral("Other")));
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(loadConfiguration(loaded.get(), path, error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_EQ(loaded->toString(1), doc->toString(1));
    QString name;
    EXPECT_TRUE(getConfigString(loaded.get(), QStringLiteral("General"), QStringLiteral("Name"), name));
    EXPECT_EQ(name, QStringLiteral(u"\u00E9\u4E2D\U0001F600"));

    // Saving again replaces the file.
    setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("MainWindowState"), 4);
    ASSERT_TRUE(saveConfiguration(doc.get(), path));
    ASSERT_TRUE(loadConfiguration(loaded.get(), path, error));
    int state = 0;
    getConfigInt(loaded.get(), QStringLiteral("General"), QStringLiteral("MainWindowState"), state);
    EXPECT_EQ(state, 4);
}

TEST(ConfigFile, SaveFailuresLeaveNothingBehind)
{
    QTemporaryDir dir;
    DocPtr doc = newDocument();
    EXPECT_FALSE(saveConfiguration(doc.get(), dir.filePath(QStringLiteral("missing/dir/a.cfg"))));
    EXPECT_FALSE(saveConfiguration(doc.get(), dir.path()));  // a folder, not a file
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(ConfigFile, SaveThatRunsOutOfRoomKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.cfg"));
    DocPtr doc = newDocument();
    ASSERT_TRUE(saveConfiguration(doc.get(), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();

    setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QString(200, 'x'));
    bool saved = true;
    whileDiskFull(64, [&] { saved = saveConfiguration(doc.get(), path); });  // full part-way

    EXPECT_FALSE(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.cfg")});
}

// A folder that takes no new file cannot hold the temporary file of a safe replace; a file there
// that may be written is written in place.
TEST(ConfigFile, ReadOnlyFolderWithWritableFileIsSavedInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
    DocPtr doc = newDocument();
    // A longer old file, so that the new one must also cut it short.
    setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QString(200, 'x'));
    ASSERT_TRUE(saveConfiguration(doc.get(), path));
    ASSERT_TRUE(letEveryoneWrite(path));
    setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QStringLiteral("y"));

    bool saved = false;
    if (!whileFolderReadOnly(dir.path(), [&] { saved = saveConfiguration(doc.get(), path); }))
        GTEST_SKIP() << readOnlyFolderSkip;
    EXPECT_TRUE(saved);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), utf16WithMark(doc->toString(1)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tkelvane.2.0.cfg")});
}

TEST(ConfigFile, OtherDoctypeAndRootBecomeTheDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.cfg"));
    writeFile(path, utf16WithMark(QStringLiteral(
                        "<!DOCTYPE Foreign>\n<Settings>\n <General>\n  <K Value=\"5\"/>\n "
                        "</General>\n</Settings>\n")));
    DocPtr doc = newDocument();
    QString error;
    ASSERT_TRUE(loadConfiguration(doc.get(), path, error));
    EXPECT_EQ(doc->doctype().name(), QStringLiteral("Foreign"));
    EXPECT_EQ(doc->documentElement().tagName(), QStringLiteral("Settings"));
    int value = 0;
    EXPECT_TRUE(getConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), value));
    EXPECT_EQ(value, 5);
}

TEST(ConfigFile, BadFilesLeaveTheDocumentUnchanged)
{
    QTemporaryDir dir;
    DocPtr doc = newDocument();
    setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 1);
    const QString before = doc->toString(1);

    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(loadConfiguration(doc.get(), dir.filePath(QStringLiteral("none.cfg")), error));
    EXPECT_EQ(error, QStringLiteral("untouched"));

    const QString path = dir.filePath(QStringLiteral("bad.cfg"));
    writeFile(path, utf16WithMark(QStringLiteral("<Configuration>\n <General>\n  <K Value=\"2\">\n</Configuration>\n")));
    EXPECT_FALSE(loadConfiguration(doc.get(), path, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Parsing error (Line 4, Col "))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("Parsing error (Line 4, Col 3): ").size());
    EXPECT_EQ(doc->toString(1), before);
}

// Settings files far larger or deeper than the program writes are refused before a document
// is built from them (building one takes seconds to minutes), leaving the document as it was.
TEST(ConfigFile, OversizedOrDeeplyNestedFilesAreRefused)
{
    QTemporaryDir dir;
    DocPtr doc = newDocument();
    setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 1);
    const QString before = doc->toString(1);
    auto nested = [](int depth) {
        return QStringLiteral("<Configuration>") + QStringLiteral("<A>").repeated(depth - 2)
               + QStringLiteral("<K Value=\"7\"/>") + QStringLiteral("</A>").repeated(depth - 2)
               + QStringLiteral("</Configuration>");
    };
    const QString path = dir.filePath(QStringLiteral("settings.cfg"));

    // As deep as allowed: read.
    writeFile(path, utf16WithMark(nested(64)));
    QString error;
    DocPtr deepest = newDocument();
    ASSERT_TRUE(loadConfiguration(deepest.get(), path, error)) << error.toStdString();
    int value = 0;
    const QString section = QStringLiteral("A/").repeated(62).chopped(1);
    EXPECT_TRUE(getConfigInt(deepest.get(), section, QStringLiteral("K"), value));
    EXPECT_EQ(value, 7);

    struct Case {
        const char *what;
        QByteArray bytes;
        QString error;
    };
    const Case cases[] = {
        {"one level deeper", utf16WithMark(nested(65)), QStringLiteral("elements nested more than 64 deep")},
        {"fifteen thousand deep", utf16WithMark(nested(15000)), QStringLiteral("elements nested more than 64 deep")},
        {"unclosed nesting", utf16WithMark(QStringLiteral("<Configuration>") + QStringLiteral("<A>").repeated(20000)),
         QStringLiteral("elements nested more than 64 deep")},
        {"larger than 256 KB", utf16WithMark(QStringLiteral("<Configuration/>") + QString(131072, QLatin1Char(' '))),
         QStringLiteral("The file is larger than 262144 bytes")},
    };
    for (const Case &c : cases) {
        writeFile(path, c.bytes);
        EXPECT_FALSE(loadConfiguration(doc.get(), path, error)) << c.what;
        EXPECT_TRUE(error.endsWith(c.error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(doc->toString(1), before) << c.what;
    }
    // A device that never ends is read only up to the limit.
    EXPECT_FALSE(loadConfiguration(doc.get(), QStringLiteral("/dev/zero"), error));
    EXPECT_EQ(doc->toString(1), before);
}
