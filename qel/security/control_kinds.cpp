#include "qel/security/control_kinds.h"

namespace qel::security {
namespace {

// The buttons, check boxes, radio buttons, static texts, group boxes, drop-down
// lists, edits and edit masks are described by their displayed text, as are
// picture buttons and user objects; a Rowframe control and a graph by their
// title, a picture by its picture's name.
constexpr ControlKind kKinds[] = {
    {55, false, nullptr, nullptr},  // menu: rights, no template kind of its own
    {7, false, "CommandButton", "text"},
    {4, false, "CheckBox", "text"},
    {86, false, "RadioButton", "text"},
    {18, false, "Rowframe", "title"},
    {129, false, "UserObject", "text"},
    {103, false, "Tab", nullptr},
    {47, false, "ListBox", nullptr},
    {22, false, "DropDownListBox", "text"},
    {23, false, "DropDownPictureListBox", "text"},
    {96, false, "SingleLineEdit", "text"},
    {58, false, "MultiLineEdit", "text"},
    {27, false, "EditMask", "text"},
    {78, false, "PictureListBox", nullptr},
    {91, false, "RichTextEdit", nullptr},
    {100, false, "StaticText", "text"},
    {39, false, "GroupBox", "text"},
    {126, false, "TreeView", nullptr},
    {48, false, "ListView", nullptr},
    {61, false, "OCX", nullptr},
    {76, false, "PictureButton", "text"},
    {35, false, "Graph", "title"},
    {133, true, "VScrollBar", nullptr},
    {41, true, "HScrollBar", nullptr},
    {75, false, "Picture", "picturename"},
    {46, true, "Line", nullptr},
    {73, true, "Oval", nullptr},
    {87, true, "Rectangle", nullptr},
    {92, true, "RoundRectangle", nullptr},
    {60, false, "OLE Control", nullptr},
    {132, true, nullptr, nullptr},  // vprogressbar
    {134, true, nullptr, nullptr},  // vtrackbar
    {40, true, nullptr, nullptr},   // hprogressbar
    {42, true, nullptr, nullptr},   // htrackbar
    {77, false, nullptr, nullptr},  // picturehyperlink
    {99, false, nullptr, nullptr},  // statichyperlink
};

}  // namespace

const ControlKind* control_kind(int16_t code) {
  for (const ControlKind& k : kKinds)
    if (k.code == code) return &k;
  return nullptr;
}

}  // namespace qel::security
