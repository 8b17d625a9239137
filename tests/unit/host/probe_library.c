/* A stand-in library for the host library tests, built into sim-libs/ and
 * placed under a host root as the virtual host places vendor libraries. */
#define ZOG_EXPORT __attribute__((visibility("default")))

ZOG_EXPORT int zog_probe_answer(void)
{
    return 42;
}
