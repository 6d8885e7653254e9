// The status's changing text (the file playing and its time) as a widget of a fixed size that
// draws one line, ellipsized in the middle. A label laid out again at every second shown
// would have the whole window's size worked out anew, with round trips to the display for
// its position and the work area; this widget is only drawn again. It is styled as a label
// (its CSS name), so it looks as the labels beside it do, dimmed when insensitive.
#include <algorithm>
#include <string>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

struct StatusText {
    GtkDrawingArea parent;
};
struct StatusTextClass {
    GtkDrawingAreaClass parent;
};

GType StatusTextType();

struct Content {
    std::string text;
    int chars = 0;
};

Content& ContentOf(GtkWidget* widget) {
    return *static_cast<Content*>(g_object_get_data(G_OBJECT(widget), "vorlane-status-text"));
}

// As wide as a label of chars characters (the wider of an average character and a digit),
// one line high, in the widget's font.
void RequestSize(GtkWidget* widget) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(
        context, pango_context_get_font_description(context), pango_context_get_language(context));
    const int charWidth = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                   pango_font_metrics_get_approximate_digit_width(metrics));
    const int height =
        pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    gtk_widget_set_size_request(widget, PANGO_PIXELS_CEIL(charWidth * ContentOf(widget).chars),
                                PANGO_PIXELS_CEIL(height));
}

gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, ContentOf(widget).text.c_str());
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    int layoutWidth = 0, layoutHeight = 0;
    pango_layout_get_pixel_size(layout, &layoutWidth, &layoutHeight);
    gtk_render_layout(gtk_widget_get_style_context(widget), cr, 0, (height - layoutHeight) / 2.0,
                      layout);
    g_object_unref(layout);
    return FALSE;
}

void StatusTextInit(StatusText* self) {
    // Drawn in the window's own surface, as a label is: presses reach the window unchanged.
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
}

void StatusTextClassInit(StatusTextClass* type) {
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(type), "label");
}

GType StatusTextType() {
    static GType type = g_type_register_static_simple(
        GTK_TYPE_DRAWING_AREA, "VorlaneStatusText", sizeof(StatusTextClass),
        reinterpret_cast<GClassInitFunc>(+[](gpointer type, gpointer) {
            StatusTextClassInit(static_cast<StatusTextClass*>(type));
        }),
        sizeof(StatusText), reinterpret_cast<GInstanceInitFunc>(+[](GTypeInstance* self, gpointer) {
            StatusTextInit(reinterpret_cast<StatusText*>(self));
        }),
        GTypeFlags(0));
    return type;
}

}  // namespace

GtkWidget* NewStatusText(int chars) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(StatusTextType(), nullptr));
    auto* content = new Content;
    content->chars = chars;
    g_object_set_data_full(G_OBJECT(widget), "vorlane-status-text", content,
                           [](gpointer data) { delete static_cast<Content*>(data); });
    RequestSize(widget);
    g_signal_connect(widget, "style-updated",
                     G_CALLBACK(+[](GtkWidget* w, gpointer) { RequestSize(w); }), nullptr);
    g_signal_connect(widget, "draw", G_CALLBACK(Draw), nullptr);
    return widget;
}

void SetStatusText(GtkWidget* widget, const std::string& text) {
    Content& content = ContentOf(widget);
    if (content.text == text)
        return;
    content.text = text;
    gtk_widget_queue_draw(widget);
}

}  // namespace vorlane::ui_gtk
