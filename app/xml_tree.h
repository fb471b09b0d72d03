// The application's files are read with the framework's forgiving XML reader; the names stay
// available under the application's namespace.
#pragma once

#include "framework/xml_tree.h"

namespace kivapp {

using kiv::load_xml_file;
using kiv::max_xml_file_bytes;
using kiv::parse_xml_text;
using kiv::read_xml_attribute;
using kiv::xml_document;
using kiv::xml_node;

}  // namespace kivapp
