// The records of the entry points as the module declares them, for the tests
// (the module declares them as inner structures of its classes): built from the
// one list each record has (host/os/marshalled_records.h), which
// MarshalTest.TheRecordsAreTheModulesOwn holds against the module's own.
#include "host/os/marshal.h"
#include "host/runtime/host_class.h"

namespace qmrt {
namespace {

HostClass record_class(const char* name) {
  HostClassBuilder b(name, "");
  b.structure();
  for (const std::string& d : os::marshalled_declarations(name)) b.variable(d);
  return b.build();
}

}  // namespace

QMRT_HOST_CLASS(os_filedatetime) { return record_class("os_filedatetime"); }
QMRT_HOST_CLASS(os_systemtime) { return record_class("os_systemtime"); }
QMRT_HOST_CLASS(os_securityattributes) { return record_class("os_securityattributes"); }
QMRT_HOST_CLASS(os_finddata) { return record_class("os_finddata"); }
QMRT_HOST_CLASS(os_fileopeninfo) { return record_class("os_fileopeninfo"); }
QMRT_HOST_CLASS(os_memorystatus) { return record_class("os_memorystatus"); }
QMRT_HOST_CLASS(os_size) { return record_class("os_size"); }

}  // namespace qmrt
