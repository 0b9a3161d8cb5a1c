/*
 * Builds a HostClass through chained calls that fill its declaration and its table of bodies keyed
 * by slot, with slot 0 for create and slot 1 for destroy. build then adds the create and destroy
 * bodies of the chosen form, fills the declaration's references and answers a copy.
 */
#include "host/runtime/host_class.h"

namespace qmrt {

HostClassBuilder::HostClassBuilder(std::string name, std::string ancestor) {
  hc_.decl.name = to_lower_ascii(name);
  hc_.decl.ancestor = to_lower_ascii(ancestor);
  hc_.decl.form = CreateForm::kTrigger;
}

HostClassBuilder& HostClassBuilder::form(CreateForm f) {
  hc_.decl.form = f;
  return *this;
}

HostClassBuilder& HostClassBuilder::self_instantiating(bool on) {
  hc_.decl.self_instantiating = on;
  return *this;
}

// Because build adds form bodies only for kClass, a structure never gets any.
HostClassBuilder& HostClassBuilder::structure() {
  hc_.decl.kind = ClassKind::kStructure;
  hc_.decl.form = CreateForm::kNone;
  return *this;
}

HostClassBuilder& HostClassBuilder::variable(const std::string& declaration) {
  hc_.decl.variables.push_back(parse_variable_declaration(declaration));
  return *this;
}

// A script without a body is declared unscripted and leaves no entry in `bodies`. Its slot is set
// after parsing, so the argument overrides whatever the parse gave.
HostClassBuilder& HostClassBuilder::script(uint16_t slot, const std::string& declaration, Body body) {
  ScriptDecl d = parse_script_declaration(declaration);
  d.slot = slot;
  if (!body) d.scripted = false;
  hc_.decl.scripts.push_back(std::move(d));
  if (body) hc_.bodies[slot] = std::move(body);
  return *this;
}

HostClassBuilder& HostClassBuilder::native(NativeFactory f) {
  hc_.native_factory = std::move(f);
  return *this;
}

HostClassBuilder& HostClassBuilder::lifecycle(Body create, Body destroy) {
  hc_.bodies[0] = std::move(create);
  hc_.bodies[1] = std::move(destroy);
  return *this;
}

HostClass HostClassBuilder::build() {
  if (hc_.decl.kind == ClassKind::kClass) {
    // emplace does not replace an existing key, so bodies given through lifecycle keep precedence
    // over the form's, whichever call came first.
    if (hc_.decl.form == CreateForm::kTrigger) {
      hc_.bodies.emplace(0, create_trigger_form);
      hc_.bodies.emplace(1, destroy_trigger_form);
    } else if (hc_.decl.form == CreateForm::kAncestor) {
      hc_.bodies.emplace(0, create_ancestor_form);
      hc_.bodies.emplace(1, destroy_ancestor_form);
    }
  }
  fill_references(hc_.decl);
  return hc_;
}

namespace {
void trigger(Script& s, const char* event) {
  // A current object that is null or no object raises 20502; on go on the event
  // is simply not triggered.
  if (!s.require_valid(s.this_ref())) return;
  // The result of triggerevent is not consulted: a class that scripts no
  // constructor creates normally.
  s.call(s.this_ref(), "triggerevent", String(event));
}
}  // namespace

void create_trigger_form(Script& s) { trigger(s, "constructor"); }
void destroy_trigger_form(Script& s) { trigger(s, "destructor"); }
// Passes the slots that lifecycle uses: 0 for create and 1 for destroy.
void create_ancestor_form(Script& s) { s.enter_ancestor(0); }
void destroy_ancestor_form(Script& s) { s.enter_ancestor(1); }

}  // namespace qmrt
