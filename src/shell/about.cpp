/*
 * Builds a modal About dialog from the metadata, adds the icon as its logo when the pixel buffer
 * is large enough, and destroys the dialog on any response.
 */
#include "shell/about.h"

#include <gtk/gtk.h>

#include "shell/callback.h"

namespace shell {

void show_about_dialog(GtkWindow* parent, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* box = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(box, about.name.c_str());
  gtk_about_dialog_set_version(box, about.version.c_str());
  gtk_about_dialog_set_website(box, about.website.c_str());
  gtk_about_dialog_set_website_label(box, about.website_label.c_str());
  // The buffer must hold four bytes per pixel (8-bit RGBA, rows of width*4 bytes): a 2x2 icon
  // needs at least 16 bytes, otherwise no logo is set.
  if (about.icon && about.icon->width > 0 &&
      about.icon->rgba.size() >= size_t(about.icon->width) * about.icon->height * 4) {
    g_autoptr(GBytes) pixels = g_bytes_new(about.icon->rgba.data(), about.icon->rgba.size());
    g_autoptr(GdkPixbuf) logo = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, int(about.icon->width),
                                                          int(about.icon->height), int(about.icon->width) * 4);
    gtk_about_dialog_set_logo(box, logo);
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // Any response, including closing the window, destroys the dialog.
  connect(dialog, "response", [](GtkDialog* d, int) { gtk_widget_destroy(GTK_WIDGET(d)); });
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace shell
