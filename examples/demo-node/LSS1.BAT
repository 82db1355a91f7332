@echo off
rem Starts the door game on node 1. The demo node has no game: it says where it would start.
echo Node %1: the door game would start here (lord.exe %1)
