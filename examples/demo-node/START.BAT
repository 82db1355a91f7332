@echo off
rem Demo node start script: %1 is the node number
call lss%1.bat %1
