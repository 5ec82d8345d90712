#include "storage/filename.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char *what;
    QByteArray bytes;
    QString name;
};

}  // namespace

// Every byte string comes back from its name unchanged; UTF-8 reads as the toolkit reads it, any
// other byte as its own character.
TEST(FileName, EveryNameComesBackAsItsBytes)
{
    const NameCase cases[] = {
        {"plain", "a/b.tkvc", QStringLiteral("a/b.tkvc")},
        {"UTF-8", "caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", QStringLiteral(u"caf\u00E9 \u6F22 \U0001F600")},
        {"UTF-8 of U+FFFD", "\xEF\xBF\xBD", QStringLiteral(u"\uFFFD")},
        {"Latin-1", "caf\xE9.tkvc", QStringLiteral(u"caf\xDCE9.tkvc")},
        {"overlong", QByteArray("\xC0\x80", 2), QStringLiteral(u"\xDCC0\xDC80")},
        {"cut short", "\xE2\x82", QStringLiteral(u"\xDCE2\xDC82")},
        {"cut short before ASCII", "\xE2\x82x", QStringLiteral(u"\xDCE2\xDC82x")},
        {"encoded surrogate", "\xED\xB2\x80", QStringLiteral(u"\xDCED\xDCB2\xDC80")},
        {"above U+10FFFF", "\xF4\x90\x80\x80", QStringLiteral(u"\xDCF4\xDC90\xDC80\xDC80")},
        {"lone continuation", "\x80", QStringLiteral(u"\xDC80")},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filename::decode(c.bytes), c.name);
        EXPECT_EQ(filename::encode(c.name), c.bytes);
    }
    // An escape that is the second half of a character is that character.
    EXPECT_EQ(filename::encode(QStringLiteral(u"\U00010C80")), QByteArray("\xF0\x90\xB2\x80"));
}
