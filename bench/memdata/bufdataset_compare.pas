{ Fills a TBufDataset with the same 1,000,000 ten-column rows as the record
  store benchmark (BM_AppendRecordsMixed) and walks it (BM_WalkGetRecord),
  timing both (wall clock and process CPU time, the latter being what a loaded
  machine does not distort). The rows come from mixedrows.pas.
  Build: fpc -O3 bufdataset_compare.pas }
program bufdataset_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, DB, BufDataset, MixedRows;

var
  c0, cAppend, cWalk: Int64;
  Rows: Integer = 1000000;  { a first argument overrides it }
  ds: TBufDataset;
  t0, tAppend, tWalk: QWord;
  sum: Int64;
  chars: Int64;
  fId, fName: TField;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  ds := TBufDataset.Create(nil);
  DefineMixed(ds);

  t0 := GetTickCount64;
  c0 := CpuMs;
  FillMixed(ds, Rows);
  tAppend := GetTickCount64 - t0;
  cAppend := CpuMs - c0;
  fId := ds.FieldByName('Id');
  fName := ds.FieldByName('Name');

  t0 := GetTickCount64;
  c0 := CpuMs;
  sum := 0;
  chars := 0;
  ds.First;
  while not ds.EOF do
  begin
    sum := sum + fId.AsInteger;
    chars := chars + Length(fName.AsString);
    ds.Next;
  end;
  tWalk := GetTickCount64 - t0;
  cWalk := CpuMs - c0;

  WriteLn('records=', ds.RecordCount, ' sum=', sum, ' chars=', chars);
  WriteLn('append_ms=', tAppend);
  WriteLn('walk_ms=', tWalk);
  WriteLn('append_cpu_ms=', cAppend);
  WriteLn('walk_cpu_ms=', cWalk);
  ds.Free;
end.
