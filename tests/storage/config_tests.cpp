/*
 * Tests the XML configuration document helpers: creating a document with a doctype and root,
 * storing string, int and byte values under a slash-separated section path and a key, and loading
 * and saving files. Saved files are expected to be the document serialised with indent 1, as
 * UTF-16LE behind an FF FE mark. Other tests check that failed loads leave the document as it was,
 * and that failed saves leave the old file and no extra files. They also check that anything other
 * than a regular file is neither read nor written, and that oversized or too deeply nested files
 * are refused.
 */
#include "storage/configdocument.h"
#include "tests/savefailures.h"
#include "tests/specialfiles.h"

#include <QDir>
#include <QDomDocumentType>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using DocPtr = std::unique_ptr<ConfigDocument>;

// Every test document uses these doctype and root names.
DocPtr newDocument()
{
    return DocPtr(createConfiguration(QStringLiteral("TavrelKelvaneData"),
                                      QStringLiteral("Configuration")));
}

// Writes the bytes as given, with no mark or conversion. A failed ASSERT here returns only from
// this helper, so the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds the byte form a saved file is expected to have: FF FE, then each UTF-16 code unit low
// byte first. Iteration is by code unit, so U+1F600 goes in as its surrogates D83D DE00, giving 3D
// D8 00 DE.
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

    // With both names empty, the defaults are doctype "Configuration" and root "Root".
    DocPtr unnamed(createConfiguration(QString(), QString()));
    EXPECT_EQ(unnamed->doctype().name(), QStringLiteral("Configuration"));
    EXPECT_EQ(unnamed->documentElement().tagName(), QStringLiteral("Root"));
}

TEST(ConfigDocument, SectionsAreCreatedOnceAndAddressedByPath)
{
    DocPtr doc = newDocument();
    EXPECT_TRUE(findConfigElement(doc.get(), QStringLiteral("General"), QStringLiteral("K")).isNull());
    // Setting the same key twice reuses its element, so General ends up with one child holding the
    // latest value, 2.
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
    // "B" exists only under "A", so looking it up at the top level fails.
    EXPECT_FALSE(getConfigString(doc.get(), QStringLiteral("B"), QStringLiteral("S"), text));
    // An empty section path puts the key under GlobalSettings, as the check below confirms.
    EXPECT_TRUE(setConfigInt(doc.get(), QString(), QStringLiteral("I"), -3));
    EXPECT_FALSE(doc->documentElement()
                     .firstChildElement(QStringLiteral("GlobalSettings"))
                     .firstChildElement(QStringLiteral("I"))
                     .isNull());
    // An empty key returns the section element itself.
    EXPECT_EQ(findConfigElement(doc.get(), QStringLiteral("A/B"), QString()).tagName(),
              QStringLiteral("B"));
}

TEST(ConfigDocument, ValueEncodings)
{
    DocPtr doc = newDocument();
    const QString section = QStringLiteral("General");
    const QString key = QStringLiteral("V");

    // Bytes are stored as signed decimal values joined by commas: 0x01, 0xC8 and 0xFF become 1,
    // -56 and -1.
    EXPECT_TRUE(setConfigBytes(doc.get(), section, key, QByteArray("\x01\xC8\xFF", 3)));
    QString stored;
    getConfigString(doc.get(), section, key, stored);
    EXPECT_EQ(stored, QStringLiteral("1,-56,-1"));

    struct Case {
        const char *stored;
        QByteArray bytes;
    };
    // Reading keeps the low byte of each number: 300 is 0x12C and gives 0x2C, and -129 gives 0x7F.
    // An empty or non-numeric field gives a zero byte, so "" yields one zero byte and a trailing
    // comma adds one.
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
        // Seeded with other contents to show that a read replaces them.
        QByteArray bytes("old");
        EXPECT_TRUE(getConfigBytes(doc.get(), section, key, bytes));
        EXPECT_EQ(bytes, c.bytes) << c.stored;
    }

    // An empty byte array is stored as an empty string.
    setConfigBytes(doc.get(), section, key, QByteArray());
    getConfigString(doc.get(), section, key, stored);
    EXPECT_EQ(stored, QString());

    int value = 99;
    // Text that does not parse fully as an int ("12abc"), or that overflows it, reads as 0 while
    // the call still reports success.
    setConfigString(doc.get(), section, key, QStringLiteral("12abc"));
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, 0);
    setConfigString(doc.get(), section, key, QStringLiteral("99999999999"));
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, 0);
    // The smallest int must round-trip. It is written as an expression because the literal
    // 2147483648 does not fit in int.
    setConfigInt(doc.get(), section, key, -2147483647 - 1);
    EXPECT_TRUE(getConfigInt(doc.get(), section, key, value));
    EXPECT_EQ(value, -2147483647 - 1);
}

TEST(ConfigDocument, MissingKeysAndAttributes)
{
    DocPtr doc = newDocument();
    // Outputs are preset so the checks can show that failed reads leave them untouched.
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
    // A key element without Value reads as an empty string, 0, and one zero byte, the same as an
    // empty stored string.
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
    // After the mark comes "<!" in UTF-16LE, so the doctype is written first.
    EXPECT_TRUE(raw.startsWith(QByteArray("\xFF\xFE<\0!\0", 6)));  // mark, then UTF-16LE
    // The whole file must equal the indent-1 serialisation in utf16WithMark form.
    EXPECT_EQ(raw, utf16WithMark(doc->toString(1)));

    // Loading into a document with other names shows that the file's doctype and root replace
    // them.
    DocPtr loaded(createConfiguration(QStringLiteral("Other"), QStringLiteral("Other")));
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(loadConfiguration(loaded.get(), path, error));
    // A successful load leaves the error string as it was.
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
    // Neither failed save may leave a temporary or partial file in the folder.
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

    // A 200-character name makes the new contents longer than the 64 passed to whileDiskFull, so
    // writing stops part-way.
    setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QString(200, 'x'));
    bool saved = true;
    whileDiskFull(64, [&] { saved = saveConfiguration(doc.get(), path); });  // full part-way

    EXPECT_FALSE(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    // The old file is unchanged and is the only file: nothing of the unfinished write remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.cfg")});
}

// A folder that takes no new file cannot hold the temporary file of a safe replace; a file there
// that may be written is written in place, but only once the new contents are sure to fit.
TEST(ConfigFile, ReadOnlyFolderWithWritableFileIsSavedInPlace)
{
    struct Case {
        const char *what;
        // The names are all 'x' or 'y', so these lengths control the file size directly.
        int oldLength;  // of the name stored, which sets the file's length
        int newLength;
        bool diskFull;  // room for the old file, not for the new one
    };
    const Case cases[] = {
        {"shorter, so that it must also be cut short", 200, 1, false},
        {"longer", 1, 200, false},
        {"longer, on a full disk", 1, 200, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
        DocPtr doc = newDocument();
        setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QString(c.oldLength, 'x'));
        ASSERT_TRUE(saveConfiguration(doc.get(), path));
        // The file is made writable so that only the folder stops a new file from being created.
        ASSERT_TRUE(letEveryoneWrite(path));
        const QByteArray old = utf16WithMark(doc->toString(1));
        setConfigString(doc.get(), QStringLiteral("General"), QStringLiteral("Name"), QString(c.newLength, 'y'));
        const QByteArray expected = utf16WithMark(doc->toString(1));

        bool saved = !c.diskFull;
        const auto save = [&] { saved = saveConfiguration(doc.get(), path); };
        // If whileFolderReadOnly reports it could not apply a read-only folder, the test is
        // skipped.
        if (!whileFolderReadOnly(dir.path(), [&] {
                if (c.diskFull)
                    whileDiskFull(rlim_t(old.size() + 100), save);
                else
                    save();
            }))
            GTEST_SKIP() << readOnlyFolderSkip;
        EXPECT_EQ(saved, !c.diskFull) << c.what;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // On a full disk the old bytes must be intact; otherwise the file must be exactly the new
        // bytes, so when the new contents are shorter no tail of the old ones is left.
        EXPECT_EQ(file.readAll(), c.diskFull ? old : expected) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tkelvane.2.0.cfg")}) << c.what;
    }
}

// Only a regular file is a settings file. Anything else in its place is neither read (a FIFO
// would wait for a writer for good) nor written into nor replaced: it counts as missing.
TEST(ConfigFile, WhatIsNoRegularFileIsNeitherReadNorWritten)
{
    struct Case {
        const char *what;
        SpecialFile kind;
        bool throughLink;
    };
    const Case cases[] = {
        {"FIFO", SpecialFile::Fifo, false},
        {"socket", SpecialFile::Socket, false},
        {"device", SpecialFile::Device, false},
        {"folder", SpecialFile::Folder, false},
        {"link to a FIFO", SpecialFile::Fifo, true},
        {"link to a device", SpecialFile::Device, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
        // For link cases the special file is made elsewhere and the settings path becomes a link
        // to it.
        const QString target = c.throughLink ? dir.filePath(QStringLiteral("elsewhere")) : path;
        if (!makeSpecialFile(c.kind, target)) {
            ASSERT_EQ(c.kind, SpecialFile::Device) << c.what;  // only the superuser makes devices
            continue;
        }
        if (c.throughLink) {
            ASSERT_TRUE(QFile::link(target, path)) << c.what;
        }
        // The target's type is recorded so the checks after the save can show that it was not
        // replaced.
        const mode_t type = fileType(target);
        DocPtr doc = newDocument();
        setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 1);
        const QString before = doc->toString(1);

        QString error = QStringLiteral("untouched");
        {
            const FifoWatch watch(target);
            EXPECT_FALSE(loadConfiguration(doc.get(), path, error)) << c.what;
            // Neither the load nor the save may have waited on the target.
            EXPECT_FALSE(watch.waited()) << c.what;
        }
        // Refusing a non-regular file reports no parse error, so error keeps its text and the
        // document stays as it was.
        EXPECT_EQ(error, QStringLiteral("untouched")) << c.what;
        EXPECT_EQ(doc->toString(1), before) << c.what;

        {
            const FifoWatch watch(target);
            EXPECT_FALSE(saveConfiguration(doc.get(), path)) << c.what;
            EXPECT_FALSE(watch.waited()) << c.what;
        }
        // After the refused save the target keeps its type, a link stays a link, and the folder
        // holds only the special file and the link, with no temporary file.
        EXPECT_EQ(fileType(target), type) << c.what;
        EXPECT_EQ(fileType(path), c.throughLink ? mode_t(S_IFLNK) : type) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(),
                  c.throughLink ? 2 : 1) << c.what;
    }
}

// A link to a settings file is followed: the file it leads to is replaced, the link stays.
TEST(ConfigFile, LinkToTheFileIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
    const QString target = dir.filePath(QStringLiteral("real.cfg"));
    writeFile(target, "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("real.cfg"), path));  // relative to the link's folder
    DocPtr doc = newDocument();
    setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("K"), 3);
    ASSERT_TRUE(saveConfiguration(doc.get(), path));
    // The save replaced the contents of real.cfg while the settings path is still a link.
    EXPECT_EQ(fileType(path), mode_t(S_IFLNK));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), utf16WithMark(doc->toString(1)));
}

// Whatever a loaded settings file held, what is written back reads again, with the same
// sections and values: what the writer cannot write so that it reads back is dropped.
TEST(ConfigFile, WrittenFileReadsBackToTheSameValues)
{
    struct Case {
        const char *what;
        QString text;
        QString stays;  // a part that is still written
    };
    const Case cases[] = {
        {"space in a processing instruction's name", QStringLiteral(u"<?a\u2000b?>\n<Configuration/>"),
         QStringLiteral("<Configuration>")},
        {"control character in a processing instruction's name",
         QStringLiteral(u"<?a\u0001b?>\n<Configuration/>"), QStringLiteral("<Configuration>")},
        {"such an instruction inside a section",
         QStringLiteral(u"<Configuration>\n <General>\n  <?a\u2000b?>\n  <K Value=\"9\"/>\n </General>\n</Configuration>"),
         QStringLiteral("<K Value=\"9\"/>")},
        {"well-formed instructions, comments and a document type",
         QStringLiteral(u"<?xml version=\"1.0\"?>\n<!DOCTYPE Other>\n<?a b?>\n<!-- c -->\n<Configuration/>"),
         QStringLiteral("<!DOCTYPE Other>\n<?a b?>\n<!-- c -->")},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tkelvane.2.0.cfg"));
        // Each case is written to disk in the saved byte form, then loaded, changed, saved and
        // loaded again.
        writeFile(path, utf16WithMark(c.text));
        DocPtr doc = newDocument();
        QString error;
        ASSERT_TRUE(loadConfiguration(doc.get(), path, error)) << c.what << ": " << error.toStdString();
        setConfigBytes(doc.get(), QStringLiteral("General"), QStringLiteral("WindowsLayout"), QByteArray("\x01\xC8", 2));
        setConfigInt(doc.get(), QStringLiteral("General"), QStringLiteral("MainWindowState"), 2);

        ASSERT_TRUE(saveConfiguration(doc.get(), path)) << c.what;
        DocPtr again = newDocument();
        ASSERT_TRUE(loadConfiguration(again.get(), path, error)) << c.what << ": " << error.toStdString();
        int state = 0;
        QByteArray layout;
        EXPECT_TRUE(getConfigInt(again.get(), QStringLiteral("General"), QStringLiteral("MainWindowState"), state)) << c.what;
        EXPECT_EQ(state, 2) << c.what;
        EXPECT_TRUE(getConfigBytes(again.get(), QStringLiteral("General"), QStringLiteral("WindowsLayout"), layout)) << c.what;
        EXPECT_EQ(layout, QByteArray("\x01\xC8", 2)) << c.what;
        // "stays" is a piece of the original that must survive the rewrite, such as the key next
        // to a dropped processing instruction.
        EXPECT_TRUE(again->toString(1).contains(c.stays)) << c.what << ": " << again->toString(1).toStdString();
        // Written again, it stays as it is.
        const QString written = again->toString(1);
        ASSERT_TRUE(saveConfiguration(again.get(), path)) << c.what;
        ASSERT_TRUE(loadConfiguration(again.get(), path, error)) << c.what;
        EXPECT_EQ(again->toString(1), written) << c.what;
    }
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
    // The file's own doctype and root names are taken on as they are, and keys are still found
    // beneath that root.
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
    // The message must hold more than the position prefix, so some description follows it.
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
    // Builds a document of total element depth "depth": the root, depth - 2 levels of A, and K.
    // For example, nested(64) has Configuration, 62 A elements and K.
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
    // The section path of the 62 A levels: "A/" repeated 62 times with its last slash removed.
    const QString section = QStringLiteral("A/").repeated(62).chopped(1);
    EXPECT_TRUE(getConfigInt(deepest.get(), section, QStringLiteral("K"), value));
    EXPECT_EQ(value, 7);

    struct Case {
        const char *what;
        QByteArray bytes;
        QString error;
    };
    // Nesting that is never closed is also refused for its depth. The size case is 16 + 131072
    // characters, which with the mark makes 2 + 2 × 131088 = 262178 bytes, just over 262144.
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
        // Checked with endsWith, since the message may start with other text.
        EXPECT_TRUE(error.endsWith(c.error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(doc->toString(1), before) << c.what;
    }
    // A device that never ends is read only up to the limit.
    EXPECT_FALSE(loadConfiguration(doc.get(), QStringLiteral("/dev/zero"), error));
    // This failed load also leaves the document as it was.
    EXPECT_EQ(doc->toString(1), before);
}
