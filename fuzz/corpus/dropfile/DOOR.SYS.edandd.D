COM0:
0
8
1
N
Y
Y
Y
Y
John Stephenson
Kingston, Ont
(613)542-8848
(613)542-8848
Mypass
100
14
01/01/90
86390
1440
GR
25
N
1,2,3,4,5,6,7
1
01/01/99
1
X
0
0
0
9999


; NOTES: Yes, that is my real home phone number! NOT a data line and use it
;       only in the most DIRE of EMERGENCIES or I will kill you. ;)  (but
;       that of course is not my password!)
