// A one-pass reader for the plain XML of analytics documents: elements with quoted attributes and
// white space between tags, nothing else. It builds the same TinyXML nodes that TiXmlDocument::Parse
// makes of such a text (elements in order, attributes in order with their entities decoded), without
// recursion, and declines every text outside that subset so the caller can hand it to TinyXML.
//
// Accepted: white space (space, tab, CR, LF) around and between elements; one or more top-level
// elements; names that start with an ASCII letter or '_' and go on with letters, digits, '_', '-',
// '.' and ':'; attributes name = "value" or 'value' (white space allowed around '='), values
// holding printable ASCII, tab, CR or LF and the entities &amp; &lt; &gt; &quot; &apos;; "/>" and
// end tags "</name>" with optional white space before the '>'.
// Declined: anything else, e.g. text content, comments, CDATA, declarations, other references,
// bytes outside printable ASCII, unquoted or repeated attributes, mismatched end tags, text after
// the last element, an empty text, and elements nested deeper than the given depth.
#pragma once

#include <cstddef>

class TiXmlDocument;

// Makes the document the tree of the NUL-terminated text and returns true when the whole text is in
// the plain subset and nests at most maxDepth deep. Otherwise returns false and leaves the document
// empty. The nodes the document holds are taken for the text's in order (elements renamed, attributes
// given new values) where they can be, the rest made or deleted: the tree is the same as one read
// into an empty document but for the nodes' places in the text (Row, Column), which this reader
// leaves as a new node has them.
bool ReadPlainXml(const char* text, int maxDepth, TiXmlDocument& document);
