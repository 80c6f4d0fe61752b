/* The one boundary between the host program and libostrel_app.so: plain C. */
#ifndef OSTREL_CHANNELS_HOST_CONTEXT_H
#define OSTREL_CHANNELS_HOST_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers one message; must be called exactly once per delivered message.
   A reply of size 0 means "no handler" (not implemented). */
typedef void (*OstrelReplyFn)(void* reply_data, const uint8_t* bytes, size_t size);
typedef void (*OstrelMessageFn)(void* handler_data, const uint8_t* bytes, size_t size, OstrelReplyFn reply,
                                void* reply_data);
typedef void (*OstrelReleaseFn)(void* data);

typedef struct OstrelBinaryMessenger {
  void* user_data;
  /* Sends a message on a channel; reply is called exactly once, on the UI thread. */
  void (*send)(void* user_data, const char* channel, const uint8_t* bytes, size_t size, OstrelReplyFn reply,
               void* reply_data);
  /* Installs (handler != NULL) or removes the handler of a channel; release frees handler_data
     when the handler is replaced or removed. */
  void (*set_handler)(void* user_data, const char* channel, OstrelMessageFn handler, void* handler_data,
                      OstrelReleaseFn release);
} OstrelBinaryMessenger;

/* Called by the host once per platform plug-in name, in its fixed order. */
typedef void (*OstrelRegisterPluginFn)(void* app_data, const char* plugin_name);

typedef struct OstrelHostContext {
  int argc;
  char** argv;
  OstrelBinaryMessenger messenger;
  /* The main window's content widget (a QWidget*), as an opaque pointer. */
  void* content_widget;
  /* The host calls register_one(app_data, name) for each plug-in, in order. */
  void (*register_plugins)(void* host_data, OstrelRegisterPluginFn register_one, void* app_data);
  void* host_data;
} OstrelHostContext;

/* Exported by libostrel_app.so. */
typedef int (*OstrelAppMainFn)(const OstrelHostContext* context);
#define OSTREL_APP_MAIN_SYMBOL "ostrel_app_main"

#ifdef __cplusplus
}
#endif

#endif
