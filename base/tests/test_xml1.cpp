// The XML1_ entry points parse a small document with expat's signatures.
#include <gtest/gtest.h>

#include "xml1.h"

#include <cstring>
#include <string>

namespace {

struct seen {
    std::string log;
};

void XMLCALL start(void *user, const XML_Char *name, const XML_Char **atts)
{
    auto *s = static_cast<seen *>(user);
    s->log += "<" + std::string(name);
    for (int i = 0; atts[i]; i += 2)
        s->log += " " + std::string(atts[i]) + "=" + atts[i + 1];
    s->log += ">";
}
void XMLCALL end(void *user, const XML_Char *name) { static_cast<seen *>(user)->log += "</" + std::string(name) + ">"; }
void XMLCALL text(void *user, const XML_Char *s, int len) { static_cast<seen *>(user)->log.append(s, size_t(len)); }

TEST(Xml1, ParsesASmallDocument)
{
    XML_Parser p = XML1_ParserCreate(nullptr);
    ASSERT_NE(p, nullptr);
    seen s;
    XML1_SetUserData(p, &s);
    XML1_SetElementHandler(p, start, end);
    XML1_SetCharacterDataHandler(p, text);
    const char doc[] = "<gateway name=\"g1\"><zone>in</zone></gateway>";
    ASSERT_EQ(XML1_Parse(p, doc, int(sizeof doc - 1), 1), XML_STATUS_OK);
    EXPECT_EQ(s.log, "<gateway name=g1><zone>in</zone></gateway>");
    XML1_ParserFree(p);
}

TEST(Xml1, BufferInterfaceNamespacesAndErrors)
{
    XML_Parser p = XML1_ParserCreateNS(nullptr, '|');
    seen s;
    XML1_SetUserData(p, &s);
    XML1_SetStartElementHandler(p, start);
    XML1_SetReturnNSTriplet(p, 1);
    const char doc[] = "<a:x xmlns:a=\"urn:t\">\n  <a:y/>\n</a:z>";
    void *buf = XML1_GetBuffer(p, int(sizeof doc));
    ASSERT_NE(buf, nullptr);
    memcpy(buf, doc, sizeof doc - 1);
    EXPECT_EQ(XML1_ParseBuffer(p, int(sizeof doc - 1), 1), XML_STATUS_ERROR);
    EXPECT_EQ(XML1_GetErrorCode(p), XML_ERROR_TAG_MISMATCH);
    EXPECT_STREQ(XML1_ErrorString(XML_ERROR_TAG_MISMATCH), "mismatched tag");
    EXPECT_EQ(XML1_GetCurrentLineNumber(p), 3u);
    EXPECT_EQ(XML1_GetCurrentColumnNumber(p), 2u);
    EXPECT_GT(XML1_GetCurrentByteIndex(p), 0);
    EXPECT_EQ(s.log.rfind("<urn:t|x|a>", 0), 0u) << s.log;
    XML1_ParserFree(p);
}

} // namespace
