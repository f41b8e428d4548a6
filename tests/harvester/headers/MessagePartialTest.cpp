// The message/partial parameters of an article header, as mpack and
// uuenview write them and as other mailers might, and the header the parts
// store files such a part under.

#include "harvester/headers/MessagePartial.h"

#include <gtest/gtest.h>

#include "harvester/headers/ArticleHeader.h"

namespace ql {
namespace {

TEST(MessagePartial, ParametersFromTheContentTypeHeader) {
    struct Case {
        const char* header;
        const char* id;  // null: not a part to join
        int32_t number;
        int32_t total;
    } cases[] = {
        {"Subject: the file\r\nContent-Type: message/partial; number=2; total=11;\r\n"
         "\t id=\"20449.1798910696@vm\"\r\nLines: 300\r\n",
         "20449.1798910696@vm", 2, 11},
        {"Content-Type: Message/Partial; number=1; total=4;\n\tid=\"UUDV-1.150000.p.bin\"\n",
         "UUDV-1.150000.p.bin", 1, 4},
        {"content-type: MESSAGE/PARTIAL ; ID=abc ; NUMBER=3 ; TOTAL=3\r\n", "abc", 3, 3},
        {"Content-Type: message/partial; id=\"a;b\"; number=1; total=2\r\n", "a;b", 1, 2},
        // RFC 2046 lets all but the last part leave the total out.
        {"Content-Type: message/partial; id=x; number=1\r\n", nullptr, 0, 0},
        {"Content-Type: message/partial; id=x; number=0; total=2\r\n", nullptr, 0, 0},
        {"Content-Type: message/partial; id=x; number=3; total=2\r\n", nullptr, 0, 0},
        {"Content-Type: message/partial; id=x; number=1; total=1\r\n", nullptr, 0, 0},
        {"Content-Type: message/partial; number=1; total=2\r\n", nullptr, 0, 0},
        {"Content-Type: multipart/mixed; boundary=x\r\n", nullptr, 0, 0},
        {"Content-Type: message/partialx; id=x; number=1; total=2\r\n", nullptr, 0, 0},
        {"X-Content-Type: message/partial; id=x; number=1; total=2\r\n", nullptr, 0, 0},
        // Only the header counts, and only its first Content-Type.
        {"Subject: s\r\n\r\nContent-Type: message/partial; id=x; number=1; total=2\r\n", nullptr, 0,
         0},
        {"Content-Type: text/plain\r\nContent-Type: message/partial; id=x; number=1; total=2\r\n",
         nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<MessagePartial> p = MessagePartial::fromHeader(c.header);
        if (c.id == nullptr) {
            EXPECT_FALSE(p) << c.header;
            continue;
        }
        ASSERT_TRUE(p) << c.header;
        EXPECT_EQ(p->id, c.id);
        EXPECT_EQ(p->number, c.number);
        EXPECT_EQ(p->total, c.total);
    }
}

TEST(MessagePartial, FiledUnderOneSignaturePerId) {
    auto filed = [](const char* id, int32_t number) {
        MessagePartial p{id, number, 3};
        return ArticleHeader(p.storeHeader(250));
    };
    ArticleHeader first = filed("<a b>@c", 1), last = filed("<a b>@c", 3);
    EXPECT_EQ(first.subject(), "message/partial _a_b_@c.partial (1/3)");
    EXPECT_EQ(first.lineCount(), 250);
    EXPECT_TRUE(first.isMultipart());
    EXPECT_TRUE(last.isMultipart());
    EXPECT_EQ(last.partNumber(), 3);
    EXPECT_EQ(last.totalParts(), 3);
    EXPECT_FALSE(first.baseName().empty());
    EXPECT_EQ(first.baseName(), last.baseName());
    EXPECT_NE(first.baseName(), filed("other", 1).baseName());
    EXPECT_TRUE(filed("20449.1798910696@vm", 2).isMultipart());
}

}  // namespace
}  // namespace ql
