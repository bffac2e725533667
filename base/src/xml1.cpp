// The XML1_ entry points: expat's functions exported by the base services
// under the system's own names, so that every component parses with the one
// copy of expat that the library links.
#include "xml1.h"

XML_Parser XML1_ParserCreate(const XML_Char *encoding) { return XML_ParserCreate(encoding); }
XML_Parser XML1_ParserCreateNS(const XML_Char *encoding, XML_Char separator) { return XML_ParserCreateNS(encoding, separator); }
void XML1_ParserFree(XML_Parser parser) { XML_ParserFree(parser); }
void XML1_SetUserData(XML_Parser parser, void *user) { XML_SetUserData(parser, user); }
void XML1_SetElementHandler(XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end)
{
    XML_SetElementHandler(parser, start, end);
}
void XML1_SetStartElementHandler(XML_Parser parser, XML_StartElementHandler start) { XML_SetStartElementHandler(parser, start); }
void XML1_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler)
{
    XML_SetCharacterDataHandler(parser, handler);
}
void XML1_SetReturnNSTriplet(XML_Parser parser, int do_nst) { XML_SetReturnNSTriplet(parser, do_nst); }
enum XML_Status XML1_Parse(XML_Parser parser, const char *s, int len, int is_final) { return XML_Parse(parser, s, len, is_final); }
enum XML_Status XML1_ParseBuffer(XML_Parser parser, int len, int is_final) { return XML_ParseBuffer(parser, len, is_final); }
void *XML1_GetBuffer(XML_Parser parser, int len) { return XML_GetBuffer(parser, len); }
enum XML_Error XML1_GetErrorCode(XML_Parser parser) { return XML_GetErrorCode(parser); }
const XML_LChar *XML1_ErrorString(enum XML_Error code) { return XML_ErrorString(code); }
XML_Size XML1_GetCurrentLineNumber(XML_Parser parser) { return XML_GetCurrentLineNumber(parser); }
XML_Size XML1_GetCurrentColumnNumber(XML_Parser parser) { return XML_GetCurrentColumnNumber(parser); }
XML_Index XML1_GetCurrentByteIndex(XML_Parser parser) { return XML_GetCurrentByteIndex(parser); }
