// Conversion of recorder settings kept in older shapes: storage destinations as root-path lists
// or as flat numbered values, serial-port settings under port number 0, and network-camera stream
// types as small codes.
//
// Each conversion is guarded by its own flag under "Migration\" of the recorder root, set once the
// conversion has run; a run after a successful one only reads the three flags. Old values are
// deleted only after their new values have been written and read back equal, and the flag is set
// only then: a conversion whose writes fail keeps the old values and runs again at the next start.
// Running a conversion again changes nothing that it has already converted. Without write access to
// the machine's settings every step finds its keys closed and changes nothing.
//
// All conversions share one process-wide lock, so threads that start the file system at the same
// time run them one after another.
#pragma once

// Runs MigrateDestinations, MigrateCommPorts and MigrateIPCameraStreamTypes in this order (not on
// Windows Vista). The file system calls it from its per-thread start-up.
void MigrateRegistrySettings();

// Destinations from the root-path lists "RootDataPaths"/"BackupDataPaths" or from the flat values
// of "Destinations\", or the two default destinations "Data01" and "Audio01", into one sub-key of
// "Destinations\" each. Flag "MigrateDestinations" = "3".
void MigrateDestinations();

// For capture boards 8, 11, 12 and 13 the serial-port values of port 0 move to port -1. Flag
// "MigrateCommPorts" = 1.
void MigrateCommPorts();

// The stream types of enabled network cameras on channels 1 to 32, from the old codes to the
// current values. Flag "MigrateIPCameraStreamType" = 1.
void MigrateIPCameraStreamTypes();
