// The engine's decisions over plain records: what a drive's status means,
// how a drive that was not found is shown, which record a found drive is,
// what a controller's board identifier says about it, and how a controller
// rolls its devices up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tvxScsi/data_access/sas_records.h"

// ---- drive status ---------------------------------------------------------------

// The status a drive that was not found shows for one refresh. A drive of
// status 0 or 1 was never identified by a check of its own (only a RAID
// set named it): it shows missingWasNotIdentified. A missing status stays.
uint8_t missing_status_of(uint8_t status);

// The drive status a RAID set's CSMI drive status gives: ok and rebuilding
// (or queued for a rebuild) are ok, degraded is degraded, failed and offline
// are failed, anything else other.
uint8_t raid_drive_status(uint8_t csmi_status);
// A drive's status once its RAID set has spoken: the worse of what its own
// checks found and what the set says, by the conditions they give (the
// checks' own on a tie), so a set never hides a fault the drive shows.
uint8_t merge_raid_status(uint8_t checked, uint8_t from_raid_set);

// ---- identity -------------------------------------------------------------------

// A serial number as the engine keeps it: every blank dropped, at most 40
// characters.
void normalise_serial(std::string_view text, char (&serial)[41]);
// 16 upper-case hex digits.
void sas_address_text(const SasAddress& address, char (&text)[17]);

// The first drive of `drives` that is the one with `address` and `serial`:
// a drive that is not SATA and whose stored address and `address` are both
// non-zero is it exactly when the addresses are equal; any other drive when
// the serial numbers agree in their first 16 characters, compared without
// case. Nothing for an empty serial number on that second rule.
SasDrive* find_matching_drive(std::span<SasDrive> drives, const SasAddress& address,
                              std::string_view serial);

// ---- controllers ------------------------------------------------------------------

// Model codes: 2 any other controller; 3 to 13 the maker's own adapters,
// whose drives are hot-pluggable; 9 to 13 its current adapters, whose SSDs
// keep the wear log and whose expanders are reached on any port.
inline constexpr uint8_t kModelOtherController = 2;
bool model_has_hot_plug(uint8_t model_code);
bool is_current_maker_model(uint8_t model_code);
// The model code of a CSMI board identifier (subsystem device ID in the
// high 16 bits, subsystem vendor ID in the low 16).
uint8_t model_code_for_board(uint32_t board_id);
// Whether a drive on this phy of a controller of this model sits inside
// the server.
bool drive_is_internal(uint8_t model_code, uint8_t phy_identifier);

// "%u.%u.%u.%u" of four version words.
void version_text(const uint16_t (&words)[4], char (&text)[17]);
// The controller status of a CSMI controller status word.
uint8_t controller_status_of(uint32_t status_word);
// The controller's own condition from the same word. An offline or
// powered-off controller serves none of its drives: its status stays
// "other" (the MIB has no offline), but it counts as degraded, as a failed
// one does, so that the group never reads ok over it.
uint8_t controller_condition_of(uint32_t status_word);

// The controller's overall condition: the worst of its drives, its other
// devices and its own condition. A member or spare of a RAID set that
// failed counts as degraded: the set carries on without it.
uint8_t controller_overall_condition(const SasController& controller);
