/* text_processing: text normalization (English spoken form to written form and back, and the grammar
 * normalizer of seven languages, written form to spoken form).
 *
 * All texts are NUL-terminated UTF-8. Every string returned here, except the one of tp_version,
 * is allocated by the library and must be released with tp_free_string (and nothing else).
 * NULL means "no result": a NULL or non-UTF-8 argument, or an internal failure.
 * Every function may be called from any number of threads at once. */
#ifndef TEXT_PROCESSING_H
#define TEXT_PROCESSING_H

#include <stdint.h>

#if defined(TP_BUILDING_LIBRARY)
#define TP_API __attribute__((visibility("default")))
#else
#define TP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written form of the whole input as one span ("twenty one" -> "21"). */
TP_API char *tp_normalize(const char *input);

/* Spoken to written form of a sentence: spans of up to 16 tokens are rewritten in place. */
TP_API char *tp_normalize_sentence(const char *input);

/* As tp_normalize_sentence; an option is on when its integer is not 0. max_span_tokens 0 means 16;
 * larger values are capped at 64. */
TP_API char *tp_normalize_sentence_with_options(const char *input, int aviation_numbers,
                                                uint32_t max_span_tokens, int keep_second);

/* Written to spoken form of the whole input as one span ("21" -> "twenty one"). */
TP_API char *tp_tn_normalize(const char *input);

/* Written to spoken form of a sentence: spans of up to 16 tokens are read aloud in place. */
TP_API char *tp_tn_normalize_sentence(const char *input);

/* Written to spoken form by the bundled grammars of one language: "en", "de", "es", "fr", "hi", "ja"
 * or "zh" (exactly, lower case); any other code gives NULL. A text the grammar cannot read comes back
 * unchanged. */
TP_API char *tp_tn_fst(const char *input, const char *language);

/* Custom spoken-to-written rules, tried before every built-in class (case-insensitive, whole span). */
TP_API void tp_add_rule(const char *spoken, const char *written);
TP_API int tp_remove_rule(const char *spoken);
TP_API void tp_clear_rules(void);
TP_API uint32_t tp_rule_count(void);

/* Releases a string returned by the library; NULL is ignored. */
TP_API void tp_free_string(char *s);

/* The library version, a static text that is never freed. */
TP_API const char *tp_version(void);

#ifdef __cplusplus
}
#endif

#endif
