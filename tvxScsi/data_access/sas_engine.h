// The SAS data engine: the host's SAS (and parallel SCSI class) controllers
// reached through the CSMI interface of the LSI MPT control devices, the
// drives, RAID sets, expanders and storage boxes behind each of them, and
// the ESXi disk name of every drive.
//
// The controllers are found once, at start-up; a refresh (getSasData)
// re-reads everything behind them at most every kSasRefreshSeconds unless a
// refresh was requested. Everything runs on the agent's one thread. The
// group's loaders take the engine mutex around every use of pHbaList;
// calls go one way: nothing here calls the MIB side.
//
// Behind each controller the engine also keeps the storage boxes reached
// through it (their SES bays give drives their location texts), the
// expanders it walked and the non-disk end devices (sas_locations.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "tvxScsi/data_access/sas_records.h"

// How often the engine re-reads the controllers at most, unless forced.
inline constexpr int kSasRefreshSeconds = 120;
// The most controllers the engine keeps; later ones are refused with a log line.
inline constexpr size_t kSasControllerMax = 12;

// The controllers that answered their probe at start-up, ascending by
// position. Neither grows nor shrinks after start-up; the records' contents
// change at every refresh. Read it with the engine mutex held.
extern std::vector<SasController> pHbaList;
// The PCI functions of base class mass storage, subclass SCSI (00h) or SAS
// (07h), counted at start-up: the bound of the controller enumeration.
extern int NumSasHosts;
// 0 until sas_engine_startup() has run.
extern int sasInitialized;
// The earliest time of the next refresh; 0 before the first.
extern time_t TimeToRefreshSAS;

// Start-up, once (later calls only refresh when due): creates the engine
// mutex, counts the controllers from the PCI inventory, opens and probes
// their control devices, then runs getSasData(). The caller (the group's
// init) starts its own periodic check and first-load state after it.
void sas_engine_startup();
// Module shutdown: closes the control devices, frees pHbaList and destroys
// the mutex.
void sas_engine_shutdown();

// Refreshes every controller (identity, status, phys, drives, RAID sets,
// missing drives, conditions) and the drives' ESXi disk names when a refresh
// was requested or TimeToRefreshSAS has passed; otherwise returns at once.
// The caller holds the engine mutex.
void getSasData();
// Makes the next getSasData() refresh whatever the time (the periodic drive
// check asks for it before it loads the drive table).
void request_sas_refresh();

// The engine mutex (error-checking): 0 when taken; -1 when it is already
// held -- on this one thread that is a load further up the stack, in a
// trap's event pass, whose records must not be touched -- or when the
// engine was never started. Never waits.
int lock_sas_mutex();
void unlock_sas_mutex();

// The condition a drive status gives (1 other, 2 ok, 3 degraded, 4 failed).
uint8_t sas_drive_condition(uint8_t status);
