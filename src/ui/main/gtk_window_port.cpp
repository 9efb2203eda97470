#include "ui/main/gtk_window_port.h"

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/errors.h"
#include "project/loaders.h"
#include "ui/main/main_window.h"
#include "ui/main/scroll_panel.h"

namespace korvane::ui {

GtkWindowPort::GtkWindowPort() = default;

// A run going ends before the window goes: its calls reach a window that
// still exists.
GtkWindowPort::~GtkWindowPort() { runs_.wait_for_end(); }

bool start_toolkit(std::ostream& out, const std::vector<std::string>& toolkit_args) {
  static std::optional<bool> ready;
  if (ready) {
    if (!*ready) out << "[ERROR] No display for the main window; going on as if it had been closed\n";
    return *ready;
  }
  // The process keeps the C locale: numbers and dates in messages and files
  // must not follow the desktop's language.
  gtk_disable_setlocale();
  // The toolkit's own arguments ("--display", ...) go to it, behind a
  // program name; the program's options are none of its business.
  std::vector<std::string> texts{"korvane"};
  texts.insert(texts.end(), toolkit_args.begin(), toolkit_args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(texts.size());
  char** argv_start = argv.data();
  ready = gtk_init_check(&argc, &argv_start) != FALSE;
  if (!*ready) {
    out << "[ERROR] No display for the main window; going on as if it had been closed\n";
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  ScrollPanel::install_rules();
  return true;
}

bool GtkWindowPort::is_loaded() const { return window_ != nullptr; }

void GtkWindowPort::open_main_window(Context& ctx) {
  if (window_ || !start_toolkit(ctx.out, toolkit_arguments(ctx.args))) return;
  window_ = std::make_unique<MainWindow>(ctx, runs_);
  window_->signal_hide().connect([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  // Closing step of the building: the window counts as loaded from here on.
  window_->fill_project_list(read_names_of_all_projects_in_folder(ctx));
  window_->show();
}

void GtkWindowPort::run_event_loop(Context&) {
  if (!window_) return;
  if (window_->get_visible()) gtk_main();
  // The window closed while a run went: the run ends at its next document
  // boundary, and the process goes on only after it.
  runs_.wait_for_end();
}

bool GtkWindowPort::start_run(std::function<void()> job) {
  // Only beside an event loop that will run: from the GTK thread, with the
  // window shown and no run going.
  if (!window_ || !window_->get_visible() || !runs_.on_gtk_thread() || runs_.going()) return false;
  window_->run(std::move(job), true);
  return true;
}

void GtkWindowPort::set_status(const std::string& text) {
  if (window_) runs_.post([this, text] { window_->set_status(text); });
}

void GtkWindowPort::set_lamp(Lamp colour) {
  if (!window_) return;
  // Parsing sets the lamp at every value: only its last colour is shown.
  lamp_ = colour;
  if (lamp_queued_.exchange(true)) return;
  runs_.post([this] {
    lamp_queued_ = false;
    switch (lamp_.load()) {
      case Lamp::None: window_->set_lamp(std::nullopt); break;
      case Lamp::Grey: window_->set_lamp(kGrey); break;
      case Lamp::Blue: window_->set_lamp(kBlue); break;
      case Lamp::Green: window_->set_lamp(kGreen); break;
    }
  });
}

void GtkWindowPort::project_opened(Context&) {
  if (window_) runs_.call([this] { window_->project_opened(); });
}

void GtkWindowPort::project_closed(Context&) {
  if (window_) runs_.call([this] { window_->project_closed(); });
}

void GtkWindowPort::set_project_list(const std::vector<std::string>& names) {
  if (window_) runs_.post([this, names] { window_->fill_project_list(names); });
}

void GtkWindowPort::add_unknown_chain(const std::string& row) {
  if (window_) runs_.post([this, row] { window_->unknown_tag_chains_list.append(row); });
}

void GtkWindowPort::clear_unknown_chains() {
  if (window_) runs_.post([this] { window_->unknown_tag_chains_list.clear(); });
}

void GtkWindowPort::remove_unknown_chain(int index) {
  if (window_) runs_.post([this, index] { window_->unknown_tag_chains_list.remove_row(index); });
}

void GtkWindowPort::select_unknown_chain(int index) {
  if (window_) runs_.post([this, index] { window_->unknown_tag_chains_list.pick(index); });
}

int GtkWindowPort::picked_unknown_chain() const {
  int picked = -1;
  if (window_) runs_.call([&] { picked = window_->unknown_tag_chains_list.picked(); });
  return picked;
}

void GtkWindowPort::copy_to_clipboard(const std::string& text) {
  if (window_) runs_.post([text] { Gtk::Clipboard::get()->set_text(text); });
}

void GtkWindowPort::show_best_sub_section(Context&) {
  if (!window_) return;
  runs_.call([this] {
    window_->parse_button.set_sensitive(true);
    window_->display_selected_subsection_data();
  });
}

void GtkWindowPort::show_detection_statistics(Context&, const Value& stat_map) {
  if (window_) runs_.call([&] { window_->add_data_template_or_stat_sections_to_panel(stat_map); });
}

void GtkWindowPort::show_data_tree(Context& ctx) {
  if (!window_) return;
  runs_.call([&] {
    try {
      window_->display_formatted_data();
    } catch (const Failure& e) {
      ctx.out << "[ERROR] The data tree can not be shown: " << e.what() << "\n";
    }
  });
}

void GtkWindowPort::clean_all_ui_elements() {
  if (window_) runs_.post([this] { window_->clean_views(); });
}

void GtkWindowPort::update_ui_on_state_change(Context& ctx) {
  if (!window_) return;
  runs_.post([this, count = ctx.run.count, path = ctx.run.file_full_path.value_or(""),
              processed = ctx.run.processed_count] { window_->update_ui_on_state_change(count, path, processed); });
}

void GtkWindowPort::xml_count_known(std::int64_t count) {
  if (window_) runs_.post([this, count] { window_->count_of_xml_in_db_text.set_text(std::to_string(count)); });
}

void GtkWindowPort::batch_run_started() {
  if (window_) runs_.post([this] { window_->start_stop_db_processing_button.set_label("Stop"); });
}

void GtkWindowPort::batch_run_stopped() {
  if (window_) runs_.post([this] { window_->start_stop_db_processing_button.set_label("Start"); });
}

}  // namespace korvane::ui
