// The running application object: its names and the properties that the
// preference service saves and restores. getapplication() answers the one
// application object of the runtime; a host setting fills its properties.
#include "host/runtime/host_class.h"
#include "host/runtime/system_functions.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

class ApplicationObject : public Service {
 public:
  explicit ApplicationObject(Runtime& rt) : rt_(rt) {}
  Object* get() {
    if (!is_valid(app_.object())) {
      Class* c = rt_.find_class("application");
      Object* o = c ? rt_.create_object(c) : nullptr;
      app_ = o ? ObjectValue(o, c->type_word()) : Value();
    }
    return app_.object();
  }

 private:
  Runtime& rt_;
  Value app_;
};

}  // namespace

Object* application_object(Runtime& rt) { return rt.service<ApplicationObject>().get(); }

QMRT_HOST_CLASS(application) {
  return HostClassBuilder("application", "nonvisualobject")
      .variable("public string appname = \"qelapp\"")
      .variable("public string displayname = \"qelapp\"")
      .variable("public string rfmessagetitle")
      .variable("public string microhelpdefault = \"Ready\"")
      .variable("public integer ddetimeout = 10")
      .variable("public boolean righttoleft")
      .variable("public string toolbarframetitle = \"FrameBar\"")
      .variable("public string toolbarpopmenutext")
      .variable("public string toolbarsheettitle = \"SheetBar\"")
      .variable("public boolean toolbarusercontrol = true")
      .variable("public boolean toolbartext")
      .variable("public boolean toolbartips = true")
      .build();
}

// getapplication() -> application
QMRT_SYSTEM_FUNCTION(getapplication, 0, 0) {
  Object* app = application_object(c.runtime());
  if (!app) return false;
  c.answer(ObjectValue(app, app->cls->type_word()));
  return true;
}

}  // namespace qmrt
