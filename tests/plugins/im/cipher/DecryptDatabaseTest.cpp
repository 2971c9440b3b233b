/*
 * Checks that an enciphered database is turned into a plain copy, and that a refused or failed
 * attempt leaves the existing files as they were. The fixture writes in.db with a chosen cipher
 * and secret, and the tests call DecryptDatabase with the key as text, so success also proves that
 * the text was parsed into the matching key. Directory listings after the calls reveal leftover
 * temporary files and logs.
 */
#include "plugins/im/cipher/DecryptDatabase.h"

#include "core/database/SqliteDatabase.h"
#include "plugins/im/stats/HostNames.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

#include <set>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using namespace KivTest;
namespace fs = std::filesystem;

class Decryption : public testing::Test
{
protected:
    void Encipher(const CipherKey& key, const std::string& settings = {})
    {
        // An earlier in.db has to go first, since it may have been written with another key.
        fs::remove(m_input);
        // The settings run ahead of the first table because SQLite fixes the page size once the
        // database has content. The blob of 20000 bytes exceeds even the largest page used here,
        // 16384, so the database spans several pages. The connection is a temporary and ends with
        // this statement, before the file is read.
        CipherDatabase(m_input, key).Execute(settings + R"(
            CREATE TABLE Entitys(entityId INTEGER PRIMARY KEY, key TEXT);
            INSERT INTO Entitys VALUES (3, '/etc/shadow'), (5, '/etc/hosts'), (9, zeroblob(20000));)");
    }

    // Read with the system's SQLite, which knows no cipher.
    wxString FirstKeyOfTheCopy() const
    {
        wxSQLite3Database db;
        db.Open(FromBytes(m_output));
        return db.ExecuteQuery("SELECT key FROM Entitys WHERE entityId=3").GetString(0);
    }

    // The file out.db gets known content even when the output is another path, so a write to the
    // wrong place is noticed too.
    void ExpectFailure(const char* keyText, const std::string& output)
    {
        const std::string before = m_dir.Read("in.db");
        m_dir.Write("out.db", "precious");
        EXPECT_THROW(DecryptDatabase(CipherKey::Parse(keyText), m_input, output, m_databaseInUse),
                     std::runtime_error)
            << keyText << ", " << output;
        EXPECT_EQ(m_dir.Read("out.db"), "precious");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole databases.
        EXPECT_TRUE(m_dir.Read("in.db") == before);
    }

    // The set sorts the names, so expectations must list them in that order.
    std::set<std::string> Files(std::string_view directory = ".") const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path(directory)))
            names.insert(entry.path().filename());
        return names;
    }

    // Must stay ahead of the two paths, whose initializers call it.
    TempDir m_dir;
    const std::string m_input = m_dir.Path("in.db");
    const std::string m_output = m_dir.Path("out.db");
    std::string m_databaseInUse;
};

TEST_F(Decryption, WritesAPrivatePlainCopy)
{
    using enum CipherKey::Cipher;
    // The cases pair a key text with the key that the file is really written with. The marker is
    // matched regardless of case, and a text without a known marker is the secret as a whole,
    // under Aes128. In "aes128:x:aes256:y" the secret is what follows the first marker, but the
    // cipher is Aes256.
    const struct
    {
        const char* keyText;
        CipherKey key;
        const char* settings = "";
    } cases[] = {
        {"AeS256:Se'cret", {Aes256, "Se'cret"}},
        {"aes128:Secret", {Aes128, "Secret"}, "PRAGMA journal_mode=WAL;"},
        {"no:marker", {Aes128, "no:marker"}, "PRAGMA page_size=1024;"},
        {"aes128:x:aes256:y", {Aes256, "x:aes256:y"}, "PRAGMA page_size=16384;"},
        {"aes256:", {}},
    };
    for (const auto& [keyText, key, settings] : cases) {
        SCOPED_TRACE(keyText);
        Encipher(key, settings);
        // Shows that the input is enciphered whenever there is a secret; otherwise a mere file
        // copy would pass the test.
        EXPECT_EQ(m_dir.Read("in.db").find("/etc/shadow") == std::string::npos,
                  !key.secret.empty());
        m_dir.Write("out.db", "an earlier copy");
        // SQLite would take a log beside the new copy as belonging to it, so an old one has to
        // disappear together with the old database.
        m_dir.Write("out.db-wal", "and its log");
        // The wide permissions of the earlier copy must not carry over to the new one.
        fs::permissions(m_output, fs::perms::all);

        EXPECT_EQ(DecryptDatabase(CipherKey::Parse(keyText), m_input, m_output, m_databaseInUse),
                  "3");
        EXPECT_THAT(Files(), testing::ElementsAre("in.db", "out.db"));
        EXPECT_EQ(fs::status(m_output).permissions(), fs::perms(0600));
        EXPECT_EQ(FirstKeyOfTheCopy(), "/etc/shadow");
    }
}

TEST_F(Decryption, AFailureChangesNoFile)
{
    Encipher(CipherKey::Parse("aes256:right"));
    // A wrong secret, the right secret under the other cipher, and no key.
    for (const char* wrongKey : {"aes256:wrong", "aes128:right", ""})
        ExpectFailure(wrongKey, m_output);

    fs::create_symlink(m_input, m_dir.Path("link"));
    fs::create_symlink(m_dir.Path("nowhere"), m_dir.Path("dangling"));
    // The output is in turn the input itself, a link to it, a link to nothing, a path in a missing
    // directory, and a directory.
    for (const auto& output :
         {m_input, m_dir.Path("link"), m_dir.Path("dangling"), m_dir.Path("no/such"), m_dir.Path()})
        ExpectFailure("aes256:right", output);

    const std::string whole = m_dir.Read("in.db");
    // The blob alone makes the file longer than 20000 bytes, so the first 8192 are a real cut. The
    // other inputs lack just the end, are no database, or are empty.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 100), whole.substr(0, 8192),
                                       std::string(8192, 'x'), std::string()}) {
        m_dir.Write("in.db", damaged);
        ExpectFailure("aes256:right", m_output);
    }
    EXPECT_THAT(Files(), testing::ElementsAre("dangling", "in.db", "link", "out.db"));
}

TEST_F(Decryption, AnOutputThatIsALinkGetsTheCopyInTheFileItNames)
{
    Encipher(CipherKey::Parse("aes256:right"));
    m_dir.Write("copies/real.db", "an earlier copy");
    // A relative link target counts from the directory of the link, not from the working
    // directory.
    fs::create_symlink("copies/real.db", m_output);

    EXPECT_EQ(DecryptDatabase(CipherKey::Parse("aes256:right"), m_input, m_output, m_databaseInUse),
              "3");
    EXPECT_TRUE(fs::is_symlink(m_output));
    EXPECT_EQ(FirstKeyOfTheCopy(), "/etc/shadow");
    // The directory that the link leads to must not keep a temporary file either.
    EXPECT_THAT(Files("copies"), testing::ElementsAre("real.db"));
}

// Its connections hold locks that another connection to it would drop on closing.
TEST_F(Decryption, TheIntegrityDatabaseInUseIsNeitherReadNorReplaced)
{
    const TestHost host;
    const std::string live = ToBytes(host.dom.GetWxString(Property::kDbPath));
    m_databaseInUse = live;
    // The log and the shared memory are compared as well, because opening or closing a connection
    // can change them while si.db stays the same.
    const auto liveFiles = [&] {
        std::vector<std::string> contents;
        for (const char* name : {"si.db", "si.db-wal", "si.db-shm"})
            contents.push_back(host.work.Read(name));
        return contents;
    };
    const auto before = liveFiles();

    // With a plain input and a key that fits it, the refusals below can come from the output path
    // alone.
    Encipher({});
    fs::create_symlink(live, m_dir.Path("link"));
    for (const auto& output :
         {live, live + "-wal", live + "-shm", live + "-journal", m_dir.Path("link")})
        ExpectFailure("aes256:", output);
    for (const auto& input : {live, live + "-wal", live + "-shm"})
        EXPECT_THROW(DecryptDatabase({}, input, m_output, m_databaseInUse), std::runtime_error)
            << input;

    EXPECT_TRUE(liveFiles() == before);
    // The refused output must not have been created in passing.
    EXPECT_FALSE(fs::exists(live + "-journal"));
    EXPECT_THAT(Files(), testing::ElementsAre("in.db", "link", "out.db"));
}

} // namespace
} // namespace KivPluginIm
