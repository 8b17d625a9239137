/* A library that needs a function no loaded object provides: binding every
 * symbol at load time refuses it at once. */
#define ZOG_EXPORT __attribute__((visibility("default")))

int zog_probe_missing_function(void);

ZOG_EXPORT int zog_probe_calls_missing(void)
{
    return zog_probe_missing_function();
}
