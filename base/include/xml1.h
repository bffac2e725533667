// The XML parser of the base services: expat's functions under the XML1_
// names, with expat's own signatures and types. Callbacks run inside the
// parser's C frames: a handler must not let a raise or an exception leave it
// (catch it, keep the status, and stop the parser with XML_StopParser).
#pragma once
#include "jvoapi.h"
#include <expat.h>

JVO_API XML_Parser XML1_ParserCreate(const XML_Char *encoding);
JVO_API XML_Parser XML1_ParserCreateNS(const XML_Char *encoding, XML_Char separator);
JVO_API void XML1_ParserFree(XML_Parser parser);
JVO_API void XML1_SetUserData(XML_Parser parser, void *user);
JVO_API void XML1_SetElementHandler(XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end);
JVO_API void XML1_SetStartElementHandler(XML_Parser parser, XML_StartElementHandler start);
JVO_API void XML1_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler);
JVO_API void XML1_SetReturnNSTriplet(XML_Parser parser, int do_nst);
JVO_API enum XML_Status XML1_Parse(XML_Parser parser, const char *s, int len, int is_final);
JVO_API enum XML_Status XML1_ParseBuffer(XML_Parser parser, int len, int is_final);
JVO_API void *XML1_GetBuffer(XML_Parser parser, int len);
JVO_API enum XML_Error XML1_GetErrorCode(XML_Parser parser);
JVO_API const XML_LChar *XML1_ErrorString(enum XML_Error code);
JVO_API XML_Size XML1_GetCurrentLineNumber(XML_Parser parser);
JVO_API XML_Size XML1_GetCurrentColumnNumber(XML_Parser parser);
JVO_API XML_Index XML1_GetCurrentByteIndex(XML_Parser parser);
