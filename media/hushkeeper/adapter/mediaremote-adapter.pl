#!/usr/bin/perl
# Media adapter: mediaremote-adapter.pl FRAMEWORK [TEST-CLIENT] get|send N|stream|test [options]
# Hands the command to the now-playing client inside the framework folder.
use strict;
use warnings;

my $framework = shift @ARGV;
die "usage: mediaremote-adapter.pl FRAMEWORK [TEST-CLIENT] COMMAND\n" unless defined $framework && @ARGV;
my $client = "$framework/MediaRemoteAdapter";

if (@ARGV >= 2 && $ARGV[1] eq 'test') {
    my $test = $ARGV[0];
    exec { $test } $test, $client or die "cannot run $test: $!\n";
}
exec { $client } $client, @ARGV or die "cannot run $client: $!\n";
