#include <gtest/gtest.h>

#include "tn/en/electronic.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnElectronic, Table) {
  expect_table(
      en::electronic::parse,
      {
          {"TCP/IP", "tcp slash ip"},
          {"red / blue", "red slash blue"},
          {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
          {"999.999.999.999", "nine nine nine dot nine nine nine dot nine nine nine dot nine nine nine"},
          {"john.smith@example.com", "john dot smith at example dot com"},
          {"jane99@example.org", "jane nine nine at example dot org"},
          {"ops@uk.example.com", "ops at UK dot example dot com"},
          {"user@example.invalid", "user at example dot INVALID"},
          {"x@example.com", "x at example dot com"},
          {"https://example.com", "HTTPS colon slash slash example dot com"},
          {"https://earlyaccessprogram.example.com/cuda-toolkit",
           "HTTPS colon slash slash early access program dot example dot com slash CUDA dash toolkit"},
          {"ftp://files.example.org", "FTP colon slash slash files dot example dot org"},
          {"file:///tmp/a.json", "file colon slash slash slash tmp slash a dot JSON"},
          {"HTTP://Example.com", "HTTP colon slash slash example dot com"},
          {"www.example.com", "WWW dot example dot com"},
          {"www.nvidia.test", "WWW dot NVIDIA dot test"},
          {"www.uk.example", "WWW dot UK dot example"},
          {"www.example.invalid", "WWW dot example dot invalid"},
          {"www.nvidiadeveloper.com", "WWW dot NVIDIA developer dot com"},
          {"example.com", "example dot com"},
          {"Example.COM", "example dot com"},
          {"example.de", "example dot DE"},
          {"example.xyz", "example dot xyz"},
          {"a.io", "a dot io"},
          {"nvidia.test", "nvidia dot test"},
          {"example.com/index.html", "example dot com slash index dot HTML"},
          {"example.com/a.json/b", "example dot com slash a dot json slash b"},
          {"example.com/", "example dot com slash "},
          {"photos.example.com/cat.jpg", "photos dot example dot com slash cat dot jpeg"},
          {"caf\u00E9.com", "caf dot com"},
          {"web2.example.com", "web two dot example dot com"},
          {"my_site.example.com", "my underscore site dot example dot com"},
          {"and/or", declines},
          {"AND/OR", declines},
          {"a/b2", declines},
          {"1.2.3", declines},
          {"1.2.3.com", declines},
          {"example.c0m", declines},
          {"@example.com", declines},
          {"a@b@example.com", declines},
          {"a@", declines},
          {"hello world.com", declines},
          {"example.com.", declines},
          {"hello", declines},
          {"", declines},
      });
}

TEST(TnElectronic, LabelCasing) {
  EXPECT_EQ(en::electronic::case_word("earlyaccessprogram", true, false), "early access program");
  EXPECT_EQ(en::electronic::case_word("nvidiadeveloper", true, false), "NVIDIA developer");
  // Splitting into dictionary words happens only in address mode.
  EXPECT_EQ(en::electronic::case_word("nvidiadeveloper", false, false), "nvidiadeveloper");
  EXPECT_EQ(en::electronic::case_word("de", false, false), "de");
  EXPECT_EQ(en::electronic::case_word("de", false, true), "DE");
  EXPECT_EQ(en::electronic::render_label("cuda-toolkit", true, false), "CUDA dash toolkit");
  EXPECT_TRUE(en::electronic::is_bare_domain("example.com/docs"));
  EXPECT_FALSE(en::electronic::is_bare_domain("example..com"));
}
