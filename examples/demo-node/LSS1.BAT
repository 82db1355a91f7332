@echo off
rem Starts the door game on node 1
lord.exe %1
