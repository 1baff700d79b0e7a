// TMSConnection's ConnectString: keys and aliases, quoting, output order,
// defaults left out, every error text, restore on error, and the round trip
// of every setting. No server: nothing here connects.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "access/ms_connection_string_builder.h"
#include "components/ms_connection.h"

namespace vorn {
namespace {

// One reading case: the input is assigned to a new connection and the string it then gives back is
// compared. An empty expected text means that all settings ended at their defaults.
struct ReadCase {
  const char* name;
  const char* input;
  const char* written;  // ConnectString afterwards
};

// GoogleTest finds this function by the argument's type and prints the input string for a failing
// case instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.input; }

class ConnectStringRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConnectStringRead, WritesBackMainNamesInTableOrder) {
  auto conn = MakeComponent<TMSConnection>();
  // The connection is new, so whatever the input does not name is at its default and must be
  // missing from the output.
  conn->SetConnectString(GetParam().input);
  EXPECT_EQ(conn->ConnectString(), GetParam().written);
}

// The written form does not depend on how the input was spelt or ordered. SSPI and "yes" both come
// back as "Authentication=Windows", while False is the default and gives an empty string. Values
// are quoted only when needed, with inner quotes doubled, so a"b returns as "a""b". Outer blanks
// inside quotes are dropped for a server name but kept for a password, where they are significant.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConnectStringRead,
    ::testing::Values(
        ReadCase{"MainNamesAndDefaultsLeftOut", "Server=srv;Database=db;User ID=sa",
                 "Data Source=srv;Initial Catalog=db;User ID=sa"},
        ReadCase{"AliasesInAnyCase", "HOST=h;database=d;uid=u;APP=a;wsid=w;net=dbmssocn;language=us_english",
                 "Data Source=h;Initial Catalog=d;User ID=u;Application Name=a;Current Language=us_english;"
                 "Network Library=dbmssocn;Workstation ID=w"},
        ReadCase{"OutputOrderIsTableOrder", "Encrypt=True;Packet Size=8192;Port=1500;Pooling=True;Addr=x",
                 "Pooling=True;Data Source=x;Port=1500;Packet Size=8192;Use Encryption for Data=True"},
        ReadCase{"PoolingGroup",
                 "Validate Connection=True;ConnectionLifeTime=1000;MaxPoolSize=5;MinPoolSize=1;PoolId=3;Pooling=1",
                 "Pooling=True;Pool Id=3;Min Pool Size=1;Max Pool Size=5;Connection LifeTime=1000;"
                 "Validate Connection=True"},
        ReadCase{"DefaultPortLeftOut", "Data Source=s;Port=1433", "Data Source=s"},
        ReadCase{"SspiIsWindows", "Integrated Security=SSPI", "Authentication=Windows"},
        ReadCase{"TrustedYesIsWindows", "Trusted_Connection=yes", "Authentication=Windows"},
        ReadCase{"BooleanFalseIsServer", "Trusted_Connection=False", ""},
        ReadCase{"EnumByFullName", "Authentication=auADPassword", "Authentication=ADPassword"},
        ReadCase{"UnknownEnumIsDefault", "Authentication=Kerberos5", ""},
        ReadCase{"IPVersionAndIntent", "IPVersion=IPv6;ApplicationIntent=ReadOnly",
                 "IP Version=IPv6;Application Intent=ReadOnly"},
        ReadCase{"MisspeltMarsAlias", "MARS Connectionion=True", "MultipleActiveResultSets=True"},
        ReadCase{"ProviderUpperCased", "Provider=tds", "Provider=TDS"},
        ReadCase{"ProviderWithVersion", "OLEDBProvider=msoledbsql.19", "Provider=MSOLEDBSQL.19"},
        ReadCase{"IgnoredKeys", "Client Failover=True;Asynchronous Connection=x;Server=s", "Data Source=s"},
        ReadCase{"BlanksAndEmptyItems", " Server = s ;; ", "Data Source=s"},
        ReadCase{"QuotedSemicolonKept", "Application Name=\"a;b\"", "Application Name=\"a;b\""},
        ReadCase{"DoubledQuotes", "App=\"x\"\"y\"", "Application Name=\"x\"\"y\""},
        ReadCase{"QuotedTextTrimmed", "Server=\"  s  \"", "Data Source=s"},
        ReadCase{"QuoteInsideUnquoted", "App=a\"b", "Application Name=\"a\"\"b\""},
        ReadCase{"BooleansAsNumbers", "Trust Server Certificate=1;Auto Translate=0;MultiSubnetFailover=true",
                 "Auto Translate=False;MultiSubnetFailover=True;Trust Server Certificate=True"},
        ReadCase{"HttpKeys", "Use Http=True;Http Url=\"https://h/t.php?x=1\";Http Username=hu",
                 "Use Http=True;Http Url=\"https://h/t.php?x=1\";Http User Name=hu"},
        ReadCase{"PasswordLeftOutWithoutPersist", "User ID=u;Password=secret", "User ID=u"},
        ReadCase{"PasswordWrittenWithPersist", "Password=a#b=c;Persist Security Info=True",
                 "Password=a#b=c;Persist Security Info=True"},
        ReadCase{"PasswordOuterBlanksKept", "PWD=\" p \";PersistSecurityInfo=True",
                 "Password=\" p \";Persist Security Info=True"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectString, ReadSetsTheProperties) {
  auto conn = MakeComponent<TMSConnection>();
  // The password has to be quoted here, since its semicolon would otherwise end the item and its
  // outer blanks would be lost. The backslash in the server name is accepted unquoted.
  conn->SetConnectString(
      "Server=srv\\inst;Database=db;UID=sa;PWD=\" p;w \";Connect Timeout=3;Login Prompt=False;"
      "Packet Size=8192;Language=Deutsch;Failover Partner=fp;AttachDBFileName=f.mdf");
  EXPECT_EQ(conn->Server(), "srv\\inst");
  EXPECT_EQ(conn->Database(), "db");
  EXPECT_EQ(conn->Username(), "sa");
  // The quotes are gone and both outer blanks remain, so the value is exactly what was between the
  // quotes.
  EXPECT_EQ(conn->Password(), " p;w ");
  EXPECT_EQ(conn->ConnectionTimeout(), 3);
  EXPECT_FALSE(conn->LoginPrompt());
  EXPECT_EQ(conn->Options().PacketSize(), 8192);
  EXPECT_EQ(conn->Options().Language(), "Deutsch");
  EXPECT_EQ(conn->Options().FailoverPartner(), "fp");
  EXPECT_EQ(conn->Options().InitialFileName(), "f.mdf");
  // Reading resets what the string does not name.
  conn->SetConnectString("Server=other");
  // Assigning a string replaces the settings instead of merging into them: the database and
  // password become empty, the timeout goes from 3 back to 15 and the login prompt from False back
  // to true.
  EXPECT_EQ(conn->Database(), "");
  EXPECT_EQ(conn->Password(), "");
  EXPECT_EQ(conn->ConnectionTimeout(), 15);
  EXPECT_TRUE(conn->LoginPrompt());
}

// One failing input with its full error text. The message is compared as a whole, line breaks
// included.
struct ErrorCase {
  const char* name;
  const char* input;
  const char* message;
  bool plainException;  // the invalid-character error is not a connection string error
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.input; }

class ConnectStringError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConnectStringError, RaisesAndKeepsThePreviousSettings) {
  auto conn = MakeComponent<TMSConnection>();
  // Already in main names and table order, so the connection gives it back unchanged and it can be
  // compared literally after the error.
  const std::string before = "Data Source=keep;Initial Catalog=db;Application Name=app";
  conn->SetConnectString(before);
  try {
    conn->SetConnectString(GetParam().input);
    // Reached only if the bad string was accepted; it leaves the test body, so the checks after
    // the handlers are skipped.
    FAIL() << "no error for " << GetParam().input;
  } catch (const EConnectionStringError& e) {
    // The handler for the specific type stands first, so a connection string error cannot land in
    // the general one and pass for a plain exception.
    EXPECT_FALSE(GetParam().plainException);
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  } catch (const Exception& e) {
    EXPECT_TRUE(GetParam().plainException) << e.what();
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  // Several inputs have a valid item before the bad one, such as "Server=x" before an empty packet
  // size. The old text shows that such half-read settings are undone.
  EXPECT_EQ(conn->ConnectString(), before);
  EXPECT_EQ(conn->Server(), "keep");
}

// Messages repeat the name as it was typed: "pooling" stays lower-case, and the duplicate is
// reported as "Host" although "Server" was the first name for that setting. Characters are checked
// byte by byte, so a two-byte letter is reported by its first byte, \xC3. A password with an
// unterminated quote appears as "***" in the error.
INSTANTIATE_TEST_SUITE_P(
    Messages, ConnectStringError,
    ::testing::Values(
        ErrorCase{"NotAnInteger", "Port=abc",
                  "Invalid connection parameter or value:\r\n  Port=abc\r\nCould not convert into ordinal value", false},
        ErrorCase{"EmptyInteger", "Server=x;Packet Size=",
                  "Invalid connection parameter or value:\r\n  Packet Size=\r\nValue can't be Empty", false},
        ErrorCase{"NotABoolean", "pooling=maybe",
                  "Invalid connection parameter or value:\r\n  pooling=maybe\r\nCould not convert into boolean value",
                  false},
        ErrorCase{"EmptyEnumeration", "IP Version=",
                  "Invalid connection parameter or value:\r\n  IP Version=\r\nValue can't be Empty", false},
        ErrorCase{"UnknownProvider", "Provider=ODBC", "Invalid connection parameter or value:\r\n  Provider=ODBC", false},
        ErrorCase{"NameMissing", "Server=x;=y", "Connection parameter name missing", false},
        ErrorCase{"AddedTwiceThroughAlias", "Server=a;Host=b", "Connection parameter can't be added twice: Host", false},
        ErrorCase{"UnknownName", "Server=a;Colour=blue", "Connection parameter name is unknown: Colour", false},
        ErrorCase{"InvalidUnquotedCharacter", "Server=a?b",
                  "Invalid character '?' in non-quoted connection parameter value", true},
        ErrorCase{"NonAsciiUnquoted", "Database=B\xC3\xBCro",
                  "Invalid character '\xC3' in non-quoted connection parameter value", true},
        ErrorCase{"TextAfterClosingQuote", "Server=\"a\"b",
                  "Invalid character 'b' in non-quoted connection parameter value", true},
        ErrorCase{"UnterminatedQuoteHidesPassword", "Password=\"secret",
                  "Invalid connection parameter or value:\r\n  Password=***", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every setting written and read back, with the values that a writer that
// quotes too little would lose or turn into items of their own.
TEST(ConnectString, RoundTripsEverySetting) {
  auto conn = MakeComponent<TMSConnection>();
  conn->SetServer("host\\inst");
  // A database name a user typed: must stay one value, not switch certificate
  // checking off when the string is stored and read again.
  conn->SetDatabase("\"a\";Trust Server Certificate=True;Application Name=\"b\"");
  // A non-ASCII letter is refused in an unquoted value, so this name can be read back only if the
  // writer quotes it.
  conn->SetUsername("B\xC3\xBCro user");
  // Combines outer blanks, a quote, a semicolon and an equals sign, each of which would change the
  // value or split it if written bare.
  conn->SetPassword("  p\"w;d = ");
  conn->SetPort(1500);
  conn->SetConnectionTimeout(7);
  conn->SetAuthentication(TMSAuthentication::auADPassword);
  conn->SetLoginPrompt(false);
  conn->SetPooling(true);
  // The values are given by position, so reordering the fields of the pooling options would
  // silently change what is set here.
  conn->PoolingOptions() = {4, 1, 9, 2500, true};
  TMSConnectionOptions& o = conn->Options();
  // Without this setting passwords are left out of the string, and the password comparisons below
  // would fail.
  o.SetPersistSecurityInfo(true);
  o.SetProviderChoice({TMSProvider::prDirect});
  o.SetIPVersion(TIPVersion::ivIPBoth);
  o.SetApplicationIntent(TApplicationIntent::aiReadOnly);
  o.SetAutoTranslate(false);
  o.SetMultipleConnections(false);
  // The quotes belong to the name itself. The writer has to double them inside its own quotes,
  // otherwise reading would strip them and give a bare x.
  o.SetApplicationName("\"x\"");
  o.SetPacketSize(16384);
  o.SetMultipleActiveResultSets(true);
  // The literal is split because a hexadecimal escape takes every hexadecimal digit that follows;
  // joined, the "a" of "ais" would become part of \xA7.
  o.SetLanguage("fran\xC3\xA7" "ais");
  o.SetNetworkLibrary("dbmssocn");
  // Contains a question mark, which an unquoted value may not hold, so it must come out quoted.
  o.SetWorkstationID("ws{1}[2]<3>^`~?");
  o.SetInitialFileName("C:\\data\\a b.mdf");
  o.SetFailoverPartner("p=q");
  o.SetMultiSubnetFailover(true);
  // Set to false on purpose: the database name above contains the text "Trust Server
  // Certificate=True", and this value shows whether that text was taken for an item.
  o.SetTrustServerCertificate(false);
  o.SetEncrypt(true);
  o.SetForceCreateDatabase(false);
  conn->HttpOptions().Enabled = true;
  conn->HttpOptions().Url = "https://h/tunnel.php?a=1&b=2";
  conn->HttpOptions().Username = "hu";
  conn->HttpOptions().Password = "hp;\"";
  // The HTTP options have a certificate flag of their own. It is true here while the connection's
  // is false, so mixing up the two keys would show.
  conn->HttpOptions().TrustServerCertificate = true;

  const std::string written = conn->ConnectString();
  auto copy = MakeComponent<TMSConnection>();
  copy->SetConnectString(written);
  // Equal strings alone would not notice a setting that the writer drops, since both sides would
  // lack it. That is why the properties are compared one by one below.
  EXPECT_EQ(copy->ConnectString(), written);
  EXPECT_EQ(copy->Server(), conn->Server());
  EXPECT_EQ(copy->Database(), conn->Database());
  EXPECT_EQ(copy->Username(), conn->Username());
  EXPECT_EQ(copy->Password(), conn->Password());
  // Fails if the quoted database name was split into items, because its text would then have
  // switched this option on.
  EXPECT_FALSE(copy->Options().TrustServerCertificate());
  EXPECT_EQ(copy->Options().ApplicationName(), "\"x\"");
  EXPECT_EQ(copy->Options().Language(), o.Language());
  EXPECT_EQ(copy->Options().WorkstationID(), o.WorkstationID());
  EXPECT_EQ(copy->Options().FailoverPartner(), "p=q");
  EXPECT_EQ(copy->HttpOptions().Url, conn->HttpOptions().Url);
  EXPECT_EQ(copy->HttpOptions().Password, "hp;\"");
  EXPECT_TRUE(copy->PoolingOptions() == conn->PoolingOptions());
  EXPECT_EQ(copy->Authentication(), TMSAuthentication::auADPassword);
  EXPECT_EQ(copy->Options().Provider(), TMSProvider::prDirect);

  // Assigning the string it reads back changes nothing.
  copy->SetConnectString(copy->ConnectString());
  // Writing and reading must settle after one pass: no quote may be doubled again and no default
  // may appear.
  EXPECT_EQ(copy->ConnectString(), written);
}

TEST(ConnectString, PasswordsStayOutUnlessPersisted) {
  auto conn = MakeComponent<TMSConnection>();
  // Both passwords end in "secret", so one search for that word covers them both. The string does
  // not ask for security info to be persisted.
  conn->SetConnectString("Server=s;User ID=u;Password=topsecret;Http Password=alsosecret");
  // Shows first that both passwords were read and stored. Their absence from the written string is
  // then the writer's doing and not a loss while reading.
  EXPECT_EQ(conn->Password(), "topsecret");
  EXPECT_EQ(conn->HttpOptions().Password, "alsosecret");
  EXPECT_EQ(conn->ConnectString().find("secret"), std::string::npos) << conn->ConnectString();
}

}  // namespace
}  // namespace vorn
