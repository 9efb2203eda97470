/*
 * Keeps a record for each widget as a heap Value under one data key, which the lookup helpers read
 * back as a map. Fields are marked on the entry itself when given more than kFieldBytes, and
 * cut_field_below finds that mark by a depth-first search through children_of. run_action catches
 * any std::exception from an action and reports it to ctx.out and the status line. RebuiltContent
 * holds removed widgets until the next clear.
 */
#include "ui/editors/editor_kit.h"

#include "base/errors.h"
#include "context/window.h"

namespace korvane::editors {

namespace {

const char* const kExtraKey = "korvane-extra";
const char* const kCutMark = "korvane-cut";

void delete_record(void* data) { delete static_cast<Value*>(data); }

}  // namespace

void set_extra(Gtk::Widget& widget, Value record) {
  // The widget owns the record: the toolkit calls delete_record on the old one when the key is set
  // again, and when the widget goes.
  widget.set_data(kExtraKey, new Value(std::move(record)), &delete_record);
}

void set_extra(Gtk::Widget& widget, std::string_view name, Value value) {
  Value record = Value::map();
  record.map_data().put(Value::set_word(std::string(name)), std::move(value));
  set_extra(widget, std::move(record));
}

const Value* extra_of(const Gtk::Widget& widget) {
  // get_data is not const, so the cast lets a const widget be read; nothing is written through it.
  return static_cast<const Value*>(const_cast<Gtk::Widget&>(widget).get_data(kExtraKey));
}

const Value* extra_field(const Gtk::Widget& widget, std::string_view name) {
  const Value* record = extra_of(widget);
  return record && record->is_map() ? record->map_data().find(name) : nullptr;
}

bool extra_mark(const Gtk::Widget& widget, std::string_view name) {
  const Value* v = extra_field(widget, name);
  return v && v->is_logic() && v->as_logic();
}

Gtk::Entry& watch_for_cut(Gtk::Entry& entry) {
  entry.signal_insert_text().connect([&entry](const Glib::ustring& inserted, int*) {
    // Checked before the entry cuts the insert, e.g. 65530 bytes held plus 10 inserted is 65540 >
    // 65534, so the entry is marked; only non-null matters.
    if (entry.get_text().bytes() + inserted.bytes() > kFieldBytes) entry.set_data(kCutMark, &entry);
  });
  // Emptied, the field holds nothing of a cut text any more.
  entry.signal_changed().connect([&entry] {
    if (entry.get_text().empty()) entry.set_data(kCutMark, nullptr);
  });
  return entry;
}

Gtk::Entry* cut_field_below(Gtk::Widget& widget) {
  // The widget itself is tested before its children, so the first marked field in depth-first
  // order wins.
  if (widget.get_data(kCutMark)) return dynamic_cast<Gtk::Entry*>(&widget);
  for (Gtk::Widget* child : children_of(widget))
    if (Gtk::Entry* cut = cut_field_below(*child)) return cut;
  return nullptr;
}

void refuse_cut_save(const std::string& subject) {
  throw Failure("script", subject + " is longer than its field holds: nothing saved, the file is left unchanged");
}

Gtk::Entry& field(Gtk::Entry& entry, int width, int height) {
  // One character, so that the size request alone sets the width.
  entry.set_width_chars(1);
  entry.set_size_request(width, height);
  return entry;
}

Gtk::Label& heading(Gtk::Label& label) {
  ui::set_font_size(label, 13);
  label.set_xalign(0.0);
  return label;
}

std::vector<Gtk::Widget*> children_of(Gtk::Widget& widget) {
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  return container ? container->get_children() : std::vector<Gtk::Widget*>{};
}

void report_stopped_action(Context& ctx, const std::exception& error) {
  ctx.out << "[ERROR] Action stopped by an error";
  // Only a Failure has a kind to show.
  if (const auto* failure = dynamic_cast<const Failure*>(&error)) ctx.out << " (" << failure->kind() << ")";
  ctx.out << ": " << error.what() << "\n";
  set_status_line(ctx, std::string("Action stopped by an error: ") + error.what());
}

void run_action(Context& ctx, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    report_stopped_action(ctx, e);
  }
  ctx.out.flush();
}

bool ColouredPanel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->save();
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  const bool done = ui::Panel::on_draw(cr);
  cr->restore();
  return done;
}

void RebuiltContent::clear() {
  // Widgets of the previous clear are deleted only now, after the action that asked for that
  // rebuild has ended.
  leaving_.clear();
  for (auto& widget : widgets_)
    if (Gtk::Container* parent = widget->get_parent()) parent->remove(*widget);
  leaving_ = std::move(widgets_);
  widgets_.clear();
}

}  // namespace korvane::editors
