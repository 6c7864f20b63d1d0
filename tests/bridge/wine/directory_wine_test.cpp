// The catalog and listing natives of zellib.dll under Wine, driven through the
// tests' own JNI environment against the QORAPP double: the directory records
// byte for byte as the library receives them, the entries read at their
// offsets, and every reference given back.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "fakejni.h"
#include "qordouble.h"
#include "zellib_under_test.h"

namespace {

// Eight parameters with the JNIEnv pointer and the receiver, which gives the 32 passed to NATIVE
// below.
typedef jint(JNICALL* CatalogNative)(JNIEnv*, jobject, jstring, jstring, jstring, jstring, jstring,
                                     jstring);
typedef jint(JNICALL* UncatalogNative)(JNIEnv*, jobject, jstring, jstring, jstring, jstring);
// The list natives return nothing, so their results can be seen only in the Vector.
typedef void(JNICALL* ListNative)(JNIEnv*, jobject, jobject);

// 23 characters, short enough to stand uncut in the 30-character comment fields.
const char kComment[] = "Created by Qor Hv agent";

// Places text (without a zero of its own) into a record at offset.
void Put(std::string& record, size_t offset, const std::string& text) {
    // Replaces as many bytes as it writes, so the record keeps its size. The text must end within
    // the record: past the end, replace would lengthen the string, and an offset beyond it throws.
    record.replace(offset, text.size(), text);
}

// Low byte first, as the records store it: 512 becomes the bytes 0 and 2. Both bytes must lie
// within the record.
void Put16(std::string& record, size_t offset, uint16_t value) {
    record[offset] = static_cast<char>(value & 0xFF);
    record[offset + 1] = static_cast<char>(value >> 8);
}

// A node entry as the library delivers it: 355 bytes, fields at fixed offsets.
std::string NodeInfoBytes(const std::string& name, const std::string& comment, uint8_t protocol,
                          const std::string& host, const std::string& service) {
    // Starting from zeros leaves short fields padded with zeros. A host of 255 characters runs
    // from 86 to 340 and touches the service at 341, whose 14 bytes end the record at 355.
    std::string e(355, '\0');
    Put(e, 0, name);
    Put(e, 32, comment);
    e[74] = static_cast<char>(protocol);
    Put(e, 86, host);
    Put(e, 341, service);
    return e;
}

std::string DatabaseInfoBytes(const std::string& alias, const std::string& name,
                              const std::string& node, uint16_t authentication) {
    // Alias and name are 8 bytes each and adjoin; the node name takes 36 to 43, and the 16-bit
    // authentication fills the last two bytes, 98 and 99.
    std::string e(100, '\0');
    Put(e, 0, alias);
    Put(e, 8, name);
    Put(e, 36, node);
    Put16(e, 98, authentication);
    return e;
}

class Directory : public ::testing::Test {
protected:
    void SetUp() override { QorReset(); }
    void ExpectAllGivenBack(const std::vector<const void*>& refs) {
        EXPECT_EQ(0, env.pinned);
        EXPECT_EQ(0, env.doubleDeletes);
        EXPECT_EQ(0, env.deleteNulls);
        for (const void* ref : refs) EXPECT_EQ(1u, env.deleted.count(ref));
    }
    // Each string handed to Java is appended and its reference deleted at
    // once; the list and the Vector class go last.
    void ExpectEachStringDeletedAtOnce(size_t strings) {
        const std::vector<std::string>& c = env.calls;
        ASSERT_EQ(2 + 3 * strings + 2, c.size());
        EXPECT_EQ("FindClass", c[0]);
        EXPECT_EQ("GetMethodID", c[1]);
        for (size_t i = 2; i + 2 < c.size(); i += 3) {
            if ((c[i] != "NewStringUTF" && c[i] != "NewString") || c[i + 1] != "CallVoidMethod" || c[i + 2] != "DeleteLocalRef") {
                ADD_FAILURE() << "JNI calls out of order at " << i;
                return;
            }
        }
        EXPECT_EQ("DeleteLocalRef", c[c.size() - 2]);
        EXPECT_EQ("DeleteLocalRef", c[c.size() - 1]);
    }
    fakejni::Env env;
};

TEST_F(Directory, CatalogRecordsInDcsMode) {
    auto catalog = reinterpret_cast<CatalogNative>(Native(NATIVE("catalogDBNative", 32)));
    ASSERT_NE(nullptr, catalog);
    std::vector<jstring> args = {env.String(std::string(299, 'h') + "X"),
                                 env.String("service-name-20-chars"),
                                 env.String(std::string(18, 'T')), env.String("LOCALNAM"),
                                 env.String("NODE5678"), env.String("Y")};
    EXPECT_EQ(0, catalog(env.env(), env.receiver(), args[0], args[1], args[2], args[3], args[4], args[5]));

    int db = Find("qorCatalogDatabase");
    ASSERT_GE(db, 0);
    EXPECT_EQ(0x31, QorCallArg(db, 0));
    EXPECT_EQ(2, QorCallArg(db, 1));
    EXPECT_EQ(0, QorCallArg(db, 2));
    EXPECT_EQ(0, QorCallArg(db, 3));
    EXPECT_EQ("LOCALNAM", Blob(db, "dbName"));
    EXPECT_EQ(std::string(18, 'T'), Blob(db, "alias"));
    EXPECT_EQ("NODE5678", Blob(db, "nodeName"));
    EXPECT_EQ(kComment, Blob(db, "comment"));

    int node = Find("qorCatalogNode");
    ASSERT_GE(node, 0);
    std::string nodeEntry = Blob(node, "nodeEntry");
    ASSERT_GE(nodeEntry.size(), 45u);
    std::string expected(nodeEntry.size(), '\0');
    Put16(expected, 0, 512);
    Put(expected, 4, kComment);
    Put(expected, 35, "NODE5678");
    expected[44] = 3;
    EXPECT_EQ(expected, nodeEntry);

    std::string tcpip = Blob(node, "tcpipNode");
    expected.assign(271, '\0');
    Put(expected, 0, std::string(255, 'h'));
    Put(expected, 256, "service-name-2");
    EXPECT_EQ(expected, tcpip);

    int dcs = Find("qorCatalogDcsDatabase");
    ASSERT_GE(dcs, 0);
    expected.assign(588, '\0');
    Put16(expected, 0, 256);
    Put(expected, 6, kComment);
    Put(expected, 37, "LOCALNAM");
    Put(expected, 46, std::string(18, 'T'));
    Put(expected, 74, ",,INTERRUPT_ENABLED,,,,,");
    EXPECT_EQ(expected, Blob(dcs, "dcsEntry"));

    std::vector<std::string> calls;
    for (int i = 0; i < 6; ++i)
        calls.insert(calls.end(), {"GetStringUTFChars", "ReleaseStringUTFChars", "DeleteLocalRef"});
    EXPECT_EQ(calls, env.calls);
    ExpectAllGivenBack({args[0], args[1], args[2], args[3], args[4], args[5]});
}

TEST_F(Directory, UncatalogDcsEntryCarriesTheLocalNameOnly) {
    auto uncatalog = reinterpret_cast<UncatalogNative>(Native(NATIVE("uncatalogDBNative", 24)));
    ASSERT_NE(nullptr, uncatalog);
    std::vector<jstring> args = {env.String("SAMPLEDB"), env.String("SAMPALIA"),
                                 env.String("NODE12345678"), env.String("Y")};
    EXPECT_EQ(0, uncatalog(env.env(), env.receiver(), args[0], args[1], args[2], args[3]));
    // The order is fixed: first the DCS entry, then the database, then the node, as the call
    // indices 0 to 2 below show.
    ASSERT_EQ(3, QorCallCount());
    EXPECT_STREQ("qorUncatalogDcsDatabase", QorCallOp(0));
    std::string expected(588, '\0');
    Put16(expected, 0, 256);
    Put(expected, 37, "SAMPALIA");
    EXPECT_EQ(expected, Blob(0, "dcsEntry"));
    // The database is removed under the first argument, while the DCS entry above carries the
    // second.
    EXPECT_EQ("SAMPLEDB", Blob(1, "alias"));
    EXPECT_EQ("NODE12345678", Blob(2, "nodeName"));
    ExpectAllGivenBack({args[0], args[1], args[2], args[3]});
}

// A null argument is refused before anything is taken; an argument that does
// not fit is refused after all have been taken and given back.
TEST_F(Directory, RefusedCatalogArgumentsHoldNothing) {
    auto catalog = reinterpret_cast<CatalogNative>(Native(NATIVE("catalogDBNative", 32)));
    ASSERT_NE(nullptr, catalog);
    // The same reference can serve for several arguments here because the native is expected not
    // to touch any of them.
    jstring s = env.String("s");
    EXPECT_EQ(-1, catalog(env.env(), env.receiver(), s, s, s, s, nullptr, s));
    // Not even the four strings before the null one were taken. Creating strings through env
    // leaves no entry in calls.
    EXPECT_TRUE(env.calls.empty());

    // 1024 characters are refused outright, unlike the 300-character host above, which is only
    // cut.
    std::vector<jstring> args = {env.String("h"), env.String(std::string(1024, 'x')), env.String("DB"),
                                 env.String("AL"), env.String("N1"), env.String("Y")};
    EXPECT_EQ(-1, catalog(env.env(), env.receiver(), args[0], args[1], args[2], args[3], args[4], args[5]));
    // The refusal comes before the first library call, so no half-made catalog entry is left
    // behind.
    EXPECT_EQ(0, QorCallCount());
    ExpectAllGivenBack({args[0], args[1], args[2], args[3], args[4], args[5]});
}

TEST_F(Directory, NodeEntriesAreReadAtTheirOffsets) {
    auto list = reinterpret_cast<ListNative>(Native(NATIVE("getHostsListNative", 12)));
    ASSERT_NE(nullptr, list);
    // Each text fills its field completely and has no zero after it, so the native must stop at
    // the field's width.
    std::string full = NodeInfoBytes("NODENAME", std::string(30, 'c'), 3, std::string(255, 'h'),
                                     std::string(14, 's'));
    // The filler follows directly on the 8-byte name, and the next one on the comment, which ends
    // at 32 + 30 = 62. Reading too far would put it into the strings.
    Put(full, 8, "FILLER");
    Put(full, 62, "FILLER");
    // The second entry starts at byte 355, so a wrong step between entries would garble it. Its
    // trailing blanks must reach Java unchanged.
    std::string entries = full + NodeInfoBytes("AB", "two  ", 5, "10.0.0.2", "50000   ");
    QorScriptValue("qorOpenNodeScan", 2);
    QorScriptData("qorOpenNodeScan", entries.data(), entries.size());
    jobject nodes = env.Vector({"earlier"});
    list(env.env(), env.receiver(), nodes);

    // Five strings per entry: name, comment, host, service and protocol. Protocol 3 is reported as
    // TCPIP and 5 as IPXSPX.
    EXPECT_EQ((std::vector<std::string>{"earlier", "NODENAME", std::string(30, 'c'), std::string(255, 'h'),
                                        std::string(14, 's'), "TCPIP", "AB", "two  ", "10.0.0.2",
                                        "50000   ", "IPXSPX"}),
              env.ElementsOf(nodes));
    ExpectEachStringDeletedAtOnce(10);
    ExpectAllGivenBack({nodes});
}

TEST_F(Directory, DatabaseEntriesAreReadAtTheirOffsets) {
    auto list = reinterpret_cast<ListNative>(Native(NATIVE("getDatabaseAliasNative", 12)));
    ASSERT_NE(nullptr, list);
    // The alias runs straight into the name, so only the 8-byte width separates ALIASFUL from
    // DBNAMFUL.
    std::string full = DatabaseInfoBytes("ALIASFUL", "DBNAMFUL", "NODENAMF", 2);
    Put(full, 16, "FILLER");
    Put(full, 44, "FILLER");
    // 0x100 is stored as a low byte of 0 and a high byte of 1; the entry is expected to be listed
    // as NONE.
    std::string entries = full + DatabaseInfoBytes("al", "db", "n", 0x100);
    QorScriptValue("qorOpenDatabaseScan", 2);
    QorScriptData("qorOpenDatabaseScan", entries.data(), entries.size());
    jobject databases = env.Vector();
    list(env.env(), env.receiver(), databases);

    EXPECT_EQ((std::vector<std::string>{"ALIASFUL", "DBNAMFUL", "NODENAMF", "DCS", "al", "db", "n", "NONE"}),
              env.ElementsOf(databases));
    EXPECT_EQ("", Blob(0, "path"));
    // Two entries of four strings each: alias, name, node and authentication.
    ExpectEachStringDeletedAtOnce(8);
    ExpectAllGivenBack({databases});
}

// The library's fields are in the ANSI code page unless they are names that
// zellib catalogued (UTF-8, as Java gave them): the first come to Java
// through NewString as the characters the code page gives, the others
// through NewStringUTF as they are.
TEST_F(Directory, FieldsReachJavaAsTheCharactersTheyStandFor) {
    auto list = reinterpret_cast<ListNative>(Native(NATIVE("getHostsListNative", 12)));
    ASSERT_NE(nullptr, list);
    const std::string comment = "caf\xE9 \x80" "5", utf8Host = "Stra\xC3\x9F" "e", loneHalf = "\xED\xA0\x80";
    std::string entry = NodeInfoBytes("NODE1", comment, 3, utf8Host, loneHalf);
    QorScriptValue("qorOpenNodeScan", 1);
    QorScriptData("qorOpenNodeScan", entry.data(), entry.size());
    jobject nodes = env.Vector();
    list(env.env(), env.receiver(), nodes);

    EXPECT_EQ((std::vector<std::string>{"NODE1", AnsiAsUtf8(comment), utf8Host, AnsiAsUtf8(loneHalf), "TCPIP"}),
              env.ElementsOf(nodes));
    if (GetACP() == 1252) {
        EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC" "5", AnsiAsUtf8(comment));
        EXPECT_EQ("\xC3\xAD\xC2\xA0\xE2\x82\xAC", AnsiAsUtf8(loneHalf));
    } else {
        printf("ANSI code page %u: the fields were read in it\n", GetACP());
    }
    std::vector<std::string> made;
    for (const std::string& call : env.calls)
        if (call == "NewStringUTF" || call == "NewString") made.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"NewStringUTF", "NewString", "NewStringUTF", "NewString", "NewStringUTF"}),
              made);
    ExpectEachStringDeletedAtOnce(5);
    ExpectAllGivenBack({nodes});
}

// The largest directory the 16-bit count can name, every string's reference
// deleted as soon as it is appended.
TEST_F(Directory, TheLargestNodeDirectoryGivesEachReferenceBack) {
    auto list = reinterpret_cast<ListNative>(Native(NATIVE("getHostsListNative", 12)));
    ASSERT_NE(nullptr, list);
    std::string entry = NodeInfoBytes("N", "c", 3, "h", "s");
    // The count is scripted apart from the data: the bytes of one entry stand behind 65535
    // announced entries.
    QorScriptValue("qorOpenNodeScan", 65535);
    QorScriptData("qorOpenNodeScan", entry.data(), entry.size());
    jobject nodes = env.Vector();
    list(env.env(), env.receiver(), nodes);
    // 327,675 strings in total. If their references were held until the native returned, they
    // would pile up in the JVM's local reference table.
    EXPECT_EQ(5u * 65535, env.ElementsOf(nodes).size());
    ExpectEachStringDeletedAtOnce(5 * 65535);
    ExpectAllGivenBack({nodes});
}

}  // namespace
